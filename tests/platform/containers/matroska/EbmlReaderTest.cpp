// The EBML reader of the Matroska repair on its own, over elements built byte by byte here:
// IDs and sizes of 1 to 8 bytes, sizes that are "unknown", headers cut short, and sizes that
// pass the end of what holds them. Every buffer is exactly as long as its bytes, so that a read
// past it shows under the address sanitizer.
#include "platform/compat/containers/matroska/EbmlReader.h"
#include "tests/support/FileToComplete.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compattest {

using namespace testsupport;
namespace {

using compat::EbmlElement;

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- variable-length integers ----------------------------------------------------------------

struct VintCase {
    const char* label;
    Bytes bytes;
    bool accepted;
    int used;             // when accepted
    std::uint64_t value;  // without the length marker
    std::uint64_t asId;   // with it, as IDs are written
    bool allOnes;
};

// clang-format off
const VintCase kVintCases[] = {
    {"OneByte", {0x81}, true, 1, 1, 0x81, false},
    {"OneByteZero", {0x80}, true, 1, 0, 0x80, false},
    {"TwoBytes", {0x42, 0x82}, true, 2, 0x0282, 0x4282, false},
    {"ThreeBytes", {0x2A, 0xD7, 0xB1}, true, 3, 0x0AD7B1, 0x2AD7B1, false},
    {"FourBytes", {0x1A, 0x45, 0xDF, 0xA3}, true, 4, 0x0A45DFA3, 0x1A45DFA3, false},
    {"FiveBytes", {0x08, 0x00, 0x00, 0x01, 0x00}, true, 5, 0x100, 0x0800000100, false},
    {"EightBytes", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}, true, 8, 0x0102, 0x0100000000000102, false},
    {"LargestEightBytes", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, true, 8, 0x00FFFFFFFFFFFFFE,
     0x01FFFFFFFFFFFFFE, false},
    {"OnlyTheFirstOfLongerBytes", {0x81, 0xFF, 0xFF}, true, 1, 1, 0x81, false},
    {"UnknownInOneByte", {0xFF}, true, 1, 0x7F, 0xFF, true},
    {"UnknownInTwoBytes", {0x7F, 0xFF}, true, 2, 0x3FFF, 0x7FFF, true},
    {"UnknownInEightBytes", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, 8, 0x00FFFFFFFFFFFFFF,
     0x01FFFFFFFFFFFFFF, true},
    {"AllOnesButTheLastBit", {0x7F, 0xFE}, true, 2, 0x3FFE, 0x7FFE, false},
    {"NoLengthMarker", {0x00, 0x81}, false, 0, 0, 0, false},
    {"Empty", {}, false, 0, 0, 0, false},
    {"TwoBytesCut", {0x40}, false, 0, 0, 0, false},
    {"EightBytesCut", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false, 0, 0, 0, false},
};
// clang-format on

class EbmlVint : public ::testing::TestWithParam<VintCase> {};

TEST_P(EbmlVint, IsReadWithItsLengthOrRefused) {
    const VintCase& c = GetParam();
    const std::int64_t length = static_cast<std::int64_t>(c.bytes.size());
    for (const bool keepMarker : {false, true}) {
        std::uint64_t value = 12345;
        int used = -1;
        bool allOnes = !c.allOnes;
        ASSERT_EQ(compat::ReadVint(c.bytes.data(), length, keepMarker, &value, &used, &allOnes),
                  c.accepted)
            << keepMarker;
        if (!c.accepted) continue;
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(value, keepMarker ? c.asId : c.value) << keepMarker;
        EXPECT_EQ(allOnes, c.allOnes);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EbmlVint, ::testing::ValuesIn(kVintCases),
                         [](const ::testing::TestParamInfo<VintCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- element headers -------------------------------------------------------------------------

struct ElementCase {
    const char* label;
    Bytes bytes;  // the header is at 2: two bytes of something else come first
    bool accepted;
    std::uint32_t id;     // when accepted
    std::int64_t dataAt;  // in the file, whose byte 0 is 1000 bytes before `bytes`
    std::int64_t size;
    bool unknownSize;
};

// clang-format off
const ElementCase kElementCases[] = {
    {"OneByteIdOneByteSize", {0, 0, 0xEC, 0x83, 0, 0, 0}, true, 0xEC, 1004, 3, false},
    {"FourByteIdEightByteSize", {0, 0, 0x1F, 0x43, 0xB6, 0x75, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00}, true, 0x1F43B675,
     1014, 256, false},
    {"SizePastTheBytesIsStated", {0, 0, 0xA3, 0x88}, true, 0xA3, 1004, 8, false},
    {"UnknownSize", {0, 0, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, 0x18538067,
     1014, 0, true},
    {"UnknownSizeInOneByte", {0, 0, 0x1F, 0x43, 0xB6, 0x75, 0xFF}, true, 0x1F43B675, 1007, 0, true},
    {"IdOfFiveBytes", {0, 0, 0x08, 0x00, 0x00, 0x00, 0x01, 0x81}, false, 0, 0, 0, false},
    {"IdWithoutLengthMarker", {0, 0, 0x00, 0x81}, false, 0, 0, 0, false},
    {"OnlyTheId", {0, 0, 0x1A, 0x45, 0xDF, 0xA3}, false, 0, 0, 0, false},
    {"IdCut", {0, 0, 0x1A, 0x45}, false, 0, 0, 0, false},
    {"SizeCut", {0, 0, 0x42, 0x86, 0x40}, false, 0, 0, 0, false},
    {"NothingAfterTheStart", {0, 0}, false, 0, 0, 0, false},
};
// clang-format on

class EbmlElementHeader : public ::testing::TestWithParam<ElementCase> {};

TEST_P(EbmlElementHeader, StatesItsIdAndSizeOrIsRefused) {
    const ElementCase& c = GetParam();
    const std::int64_t base = 1000;
    EbmlElement element;
    ASSERT_EQ(compat::ParseElement(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), 2,
                                   base, &element),
              c.accepted);
    if (!c.accepted) return;
    EXPECT_EQ(element.id, c.id);
    EXPECT_EQ(element.offset, base + 2);
    EXPECT_EQ(element.dataAt, c.dataAt);
    EXPECT_EQ(element.size, c.size);
    EXPECT_EQ(element.unknownSize, c.unknownSize);
    EXPECT_EQ(element.End(), c.dataAt + c.size);
}

INSTANTIATE_TEST_SUITE_P(Table, EbmlElementHeader, ::testing::ValuesIn(kElementCases),
                         [](const ::testing::TestParamInfo<ElementCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(EbmlElementHeaderOutside, TheBytesIsRefused) {
    const Bytes bytes = {0xEC, 0x80};
    EbmlElement element;
    EXPECT_FALSE(compat::ParseElement(bytes.data(), 2, -1, 0, &element));
    EXPECT_FALSE(compat::ParseElement(bytes.data(), 2, 2, 0, &element));
}

// ---- a list of children ----------------------------------------------------------------------

// Children of the segment information as the muxer writes them, the first at 500 of the file:
// TimestampScale (3-byte ID, 3 bytes), a Void of 11 bytes in all, MuxingApp (2-byte ID, empty).
const Bytes kInfoChildren = {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40,              //
                             0xEC, 0x89, 0,    0,    0,    0,    0,    0, 0, 0, 0,  //
                             0x4D, 0x80, 0x80};

TEST(EbmlChildElements, AreListedInOrderWithTheirValues) {
    std::vector<EbmlElement> children;
    ASSERT_TRUE(compat::ChildElements(kInfoChildren, 500, &children));
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].id, 0x2AD7B1u);
    EXPECT_EQ(children[0].offset, 500);
    EXPECT_EQ(compat::UnsignedValue(kInfoChildren, 500, children[0]), 1000000u);
    EXPECT_EQ(children[1].id, 0xECu);
    EXPECT_EQ(children[1].offset, 507);
    EXPECT_EQ(children[1].End() - children[1].offset, 11);
    EXPECT_EQ(children[2].id, 0x4D80u);
    EXPECT_EQ(children[2].size, 0);
    EXPECT_EQ(compat::UnsignedValue(kInfoChildren, 500, children[2]), 0u);
    EXPECT_EQ(children[2].End(), 500 + static_cast<std::int64_t>(kInfoChildren.size()));

    EXPECT_TRUE(compat::ChildElements({}, 500, &children));
    EXPECT_TRUE(children.empty());
}

struct ChildrenCase {
    const char* label;
    Bytes bytes;
};

// clang-format off
const ChildrenCase kRefusedChildren[] = {
    {"SizePastTheEnd", Concat({kInfoChildren, Bytes{0xEC, 0x85, 0, 0}})},
    {"SizeOfEightBytesPastTheEnd", Bytes{0xEC, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0}},
    {"UnknownSize", Bytes{0xEC, 0xFF, 0, 0}},
    {"HeaderCutAtTheEnd", Concat({kInfoChildren, Bytes{0x2A, 0xD7}})},
    {"ByteWithoutLengthMarker", Concat({kInfoChildren, Bytes{0x00}})},
};
// clang-format on

class EbmlRefusedChildren : public ::testing::TestWithParam<ChildrenCase> {};

TEST_P(EbmlRefusedChildren, AreRefusedWithoutReadingPastTheBytes) {
    std::vector<EbmlElement> children;
    EXPECT_FALSE(compat::ChildElements(GetParam().bytes, 0, &children));
}

INSTANTIATE_TEST_SUITE_P(Table, EbmlRefusedChildren, ::testing::ValuesIn(kRefusedChildren),
                         [](const ::testing::TestParamInfo<ChildrenCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(EbmlUnsignedValue, IsBigEndianAndTakesAtMostEightBytes) {
    const struct {
        Bytes element;
        std::uint64_t value;
    } cases[] = {
        {{0xD7, 0x81, 0x01}, 1},
        {{0xD7, 0x83, 0x01, 0x02, 0x03}, 0x010203},
        {{0xD7, 0x88, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
        {{0xD7, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x0102030405060708},
    };
    for (const auto& c : cases) {
        std::vector<EbmlElement> children;
        ASSERT_TRUE(compat::ChildElements(c.element, 0, &children));
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(compat::UnsignedValue(c.element, 0, children[0]), c.value);
    }
}

// ---- elements read from a file ---------------------------------------------------------------

class EbmlElementsInAFile : public FileToComplete {
protected:
    void Open(const Bytes& bytes) { FileToComplete::Open(bytes, "elements.mkv"); }
};

TEST_F(EbmlElementsInAFile, AHeaderComesWithTheBytesAfterItUpToTheEndGiven) {
    // A SimpleBlock of 30 bytes: header 2 bytes, then track 1, time 0x0010, flags.
    Bytes block = {0xA3, 0x9E, 0x81, 0x00, 0x10, 0x80};
    block.resize(32, 0x55);
    ASSERT_NO_FATAL_FAILURE(Open(Concat({Bytes{0xEC, 0x80}, block})));
    EbmlElement element;
    bool fits = false;
    Bytes head;
    ASSERT_EQ(Hex(compat::ReadElementAt(file, 2, fileSize, &element, &fits, &head)), Hex(S_OK));
    ASSERT_TRUE(fits);
    EXPECT_EQ(element.id, 0xA3u);
    EXPECT_EQ(element.offset, 2);
    EXPECT_EQ(element.dataAt, 4);
    EXPECT_EQ(element.size, 30);
    // 24 bytes from the header's start: the header's own 2, then 22 of the block.
    ASSERT_EQ(head.size(), 22u);
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), (Bytes{0x81, 0x00, 0x10, 0x80}));

    // Read as if the file (a cluster) ended 8 bytes after the header: nothing past that end.
    ASSERT_EQ(Hex(compat::ReadElementAt(file, 2, 12, &element, &fits, &head)), Hex(S_OK));
    ASSERT_TRUE(fits);
    EXPECT_EQ(head.size(), 8u);
}

TEST_F(EbmlElementsInAFile, AHeaderCutByTheEndDoesNotFit) {
    ASSERT_NO_FATAL_FAILURE(Open(Bytes{0xEC, 0x80, 0x1F, 0x43, 0xB6, 0x75, 0x01, 0x00}));
    EbmlElement element;
    bool fits = true;
    EXPECT_EQ(Hex(compat::ReadElementAt(file, 2, fileSize, &element, &fits)), Hex(S_OK));
    EXPECT_FALSE(fits);
    fits = true;
    EXPECT_EQ(Hex(compat::ReadElementAt(file, fileSize - 1, fileSize, &element, &fits)), Hex(S_OK));
    EXPECT_FALSE(fits);
    fits = true;
    EXPECT_EQ(Hex(compat::ReadElementAt(file, fileSize + 10, fileSize, &element, &fits)),
              Hex(S_OK));
    EXPECT_FALSE(fits);
}

TEST_F(EbmlElementsInAFile, AWholeElementIsItsDataAndOnlyWhenTheFileHoldsIt) {
    ASSERT_NO_FATAL_FAILURE(
        Open(Concat({Bytes{0x42, 0x82, 0x88}, Bytes{'m', 'a', 't', 'r', 'o', 's', 'k', 'a'}})));
    EbmlElement element;
    bool fits = false;
    ASSERT_EQ(Hex(compat::ReadElementAt(file, 0, fileSize, &element, &fits)), Hex(S_OK));
    ASSERT_TRUE(fits);
    Bytes data;
    ASSERT_EQ(Hex(compat::ReadWholeElement(file, element, &data)), Hex(S_OK));
    EXPECT_EQ(std::string(data.begin(), data.end()), "matroska");

    EbmlElement longer = element;
    longer.size = 9;
    EXPECT_EQ(Hex(compat::ReadWholeElement(file, longer, &data)), Hex(E_FAIL));
    EbmlElement unknown = element;
    unknown.unknownSize = true;
    EXPECT_EQ(Hex(compat::ReadWholeElement(file, unknown, &data)), Hex(MF_E_INVALID_FILE_FORMAT));
    EbmlElement huge = element;
    huge.size = compat::kLargestReadElement + 1;
    EXPECT_EQ(Hex(compat::ReadWholeElement(file, huge, &data)), Hex(MF_E_INVALID_FILE_FORMAT));
}

}  // namespace
}  // namespace compattest
