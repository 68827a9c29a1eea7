// The box reader of the MP4 code on its own, over boxes built byte by byte here: the sizes a
// header may state (32-bit, 64-bit, 0 for "to the end"), those it must not (smaller than the
// header, past its parent or the file), the children of a box, and boxes read from a file.
// Every buffer is exactly as long as its bytes, so that a read past it shows under the
// address sanitizer.
#include "platform/compat/containers/mp4/Mp4Boxes.h"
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

using compat::BoxHeader;
using compat::FourCc;

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes* bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes->push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutType(Bytes* bytes, const char* type) { bytes->insert(bytes->end(), type, type + 4); }

// A box header stating `size` (the bytes that follow need not add up to it), then `payload`.
Bytes Box32(const char* type, std::uint32_t size, const Bytes& payload = {}) {
    Bytes box;
    Put32(&box, size);
    PutType(&box, type);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// The same with a 64-bit size (a 32-bit size of 1, then the size after the type).
Bytes Box64(const char* type, std::uint64_t size, const Bytes& payload = {}) {
    Bytes box;
    Put32(&box, 1);
    PutType(&box, type);
    Put32(&box, static_cast<std::uint32_t>(size >> 32));
    Put32(&box, static_cast<std::uint32_t>(size));
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- one box header --------------------------------------------------------------------------

struct ParseCase {
    const char* label;
    Bytes bytes;
    std::int64_t at;
    std::int64_t limit;  // -1: the bytes' length
    bool accepted;
    std::int64_t size;  // when accepted
    int headerBytes;    // when accepted
};

const ParseCase kParseCases[] = {
    {"Size32", Box32("free", 12, Bytes(4)), 0, -1, true, 12, 8},
    {"EmptyBox", Box32("free", 8), 0, -1, true, 8, 8},
    {"Size64", Box64("mdat", 20, Bytes(4)), 0, -1, true, 20, 16},
    {"Size64BeyondFourGigabytes", Box64("mdat", 0x100000010ull), 0, 0x200000000ll, true,
     0x100000010ll, 16},
    {"SizeZeroRunsToTheLimit", Box32("mdat", 0, Bytes(4)), 0, 40, true, 40, 8},
    {"AtAnOffset", Concat({Bytes(8), Box32("trak", 12, Bytes(4))}), 8, -1, true, 12, 8},
    {"SizeZeroRunsToTheLimitFromAnOffset", Concat({Bytes(8), Box32("mdat", 0)}), 8, 30, true, 22,
     8},
    {"Size32SmallerThanItsHeader", Box32("free", 7, Bytes(4)), 0, -1, false, 0, 0},
    {"Size64SmallerThanItsHeader", Box64("mdat", 15, Bytes(4)), 0, -1, false, 0, 0},
    {"SizeZeroWithTheLimitInsideTheHeader", Box32("mdat", 0), 0, 4, false, 0, 0},
    {"Size32PastTheLimit", Box32("free", 100, Bytes(4)), 0, -1, false, 0, 0},
    {"Size64PastTheLimit", Box64("mdat", 1000, Bytes(4)), 0, 999, false, 0, 0},
    {"Size64PastTheLargestOffset", Box64("mdat", 0x8000000000000000ull), 0, -1, false, 0, 0},
    {"HeaderCut", Bytes{0, 0, 0, 8, 'f', 'r', 'e'}, 0, -1, false, 0, 0},
    {"Size64Cut", Concat({Bytes{0, 0, 0, 1}, Bytes{'m', 'd', 'a', 't'}, Bytes{0, 0, 0, 0}}), 0, -1,
     false, 0, 0},
    {"HeaderStartsTooLate", Box32("free", 8), 1, -1, false, 0, 0},
    {"BeforeTheBytes", Box32("free", 8), -1, -1, false, 0, 0},
};

class Mp4BoxHeader : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Mp4BoxHeader, StatesItsSizeOrIsRefused) {
    const ParseCase& c = GetParam();
    const std::int64_t length = static_cast<std::int64_t>(c.bytes.size());
    BoxHeader box;
    ASSERT_EQ(compat::ParseBox(c.bytes.data(), length, c.at, c.limit < 0 ? length : c.limit, &box),
              c.accepted);
    if (!c.accepted) return;
    EXPECT_EQ(box.offset, c.at);
    EXPECT_EQ(box.size, c.size);
    EXPECT_EQ(box.headerBytes, c.headerBytes);
    EXPECT_EQ(box.End(), c.at + c.size);
    EXPECT_EQ(box.type, compat::Read32(c.bytes.data() + c.at + 4));
}

INSTANTIATE_TEST_SUITE_P(Table, Mp4BoxHeader, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(Mp4BoxType, IsItsFourCharactersBigEndian) {
    EXPECT_EQ(FourCc("moov"), 0x6D6F6F76u);
    const Bytes header = Box32("moof", 8);
    EXPECT_EQ(compat::Read32(header.data() + 4), FourCc("moof"));
    std::uint8_t written[8] = {};
    compat::Write64(written, 0x0102030405060708ull);
    EXPECT_EQ(Bytes(written, written + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(compat::Read64(written), 0x0102030405060708ull);
}

// A box after the start of what was read (every child is) whose 64-bit size reaches almost to
// the largest offset: its end is past any limit and must be refused, without the sum of its
// offset and its size, which a signed 64-bit integer cannot hold (undefined; in practice a
// negative end, which passes the limit).
TEST(Mp4BoxHeaderAtAnOffset, ASize64ThatOverflowsTheEndIsRefused) {
    const Bytes bytes = Concat({Bytes(8), Box64("mdat", 0x7FFFFFFFFFFFFFFCull, Bytes(8))});
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    BoxHeader box;
    EXPECT_FALSE(compat::ParseBox(bytes.data(), length, 8, length, &box));
}

// ---- the children of a box -------------------------------------------------------------------

// moov { mvhd, trak { tkhd }, trak, mvex }, 8 bytes of something else before it.
Bytes NestedIndex() {
    const Bytes trak = Box32("trak", 20, Box32("tkhd", 12, Bytes(4)));
    const Bytes children =
        Concat({Box32("mvhd", 16, Bytes(8)), trak, Box32("trak", 8), Box32("mvex", 8)});
    return Concat({Box32("free", 8),
                   Box32("moov", static_cast<std::uint32_t>(8 + children.size()), children)});
}

TEST(Mp4ChildBoxes, ListsTheChildrenInOrderWhereTheyAre) {
    const Bytes bytes = NestedIndex();
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    BoxHeader moov;
    ASSERT_TRUE(compat::ParseBox(bytes.data(), length, 8, length, &moov));
    std::vector<BoxHeader> children;
    ASSERT_TRUE(compat::ChildBoxes(bytes, moov, moov.offset, &children));
    ASSERT_EQ(children.size(), 4u);
    const std::uint32_t types[] = {FourCc("mvhd"), FourCc("trak"), FourCc("trak"), FourCc("mvex")};
    const std::int64_t offsets[] = {16, 32, 52, 60};
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(children[i].type, types[i]) << i;
        EXPECT_EQ(children[i].offset, offsets[i]) << i;
    }
    EXPECT_EQ(children.back().End(), moov.End());

    // The first of its type, pointing into the list; none for a type that is not there.
    EXPECT_EQ(compat::FindChild(children, FourCc("trak")), &children[1]);
    EXPECT_EQ(compat::FindChild(children, FourCc("trex")), nullptr);
    EXPECT_EQ(compat::FindChild({}, FourCc("trak")), nullptr);

    // A grandchild, through its parent's offset in the same bytes.
    std::vector<BoxHeader> grandchildren;
    ASSERT_TRUE(compat::ChildBoxes(bytes, children[1], children[1].offset, &grandchildren));
    ASSERT_EQ(grandchildren.size(), 1u);
    EXPECT_EQ(grandchildren[0].type, FourCc("tkhd"));
    EXPECT_EQ(grandchildren[0].offset, 40);
}

struct ChildrenCase {
    const char* label;
    Bytes children;  // the parent's content
    bool accepted;
    std::size_t count;
};

const ChildrenCase kChildrenCases[] = {
    {"None", {}, true, 0},
    {"SizeZeroRunsToTheParentsEnd", Concat({Box32("tkhd", 8), Box32("mdia", 0, Bytes(12))}), true,
     2},
    {"ChildPastTheParent", Concat({Box32("tkhd", 8), Box32("mdia", 24, Bytes(8))}), false, 0},
    {"ChildSmallerThanItsHeader", Box32("tkhd", 4, Bytes(4)), false, 0},
    {"BytesLeftThatAreNoHeader", Concat({Box32("tkhd", 8), Bytes{0, 0, 0, 4}}), false, 0},
    {"Child64WithinTheParent", Box64("mdia", 24, Bytes(8)), true, 1},
};

class Mp4ChildBoxList : public ::testing::TestWithParam<ChildrenCase> {};

TEST_P(Mp4ChildBoxList, AddsUpToTheParentOrIsRefused) {
    const ChildrenCase& c = GetParam();
    const Bytes bytes =
        Box32("trak", static_cast<std::uint32_t>(8 + c.children.size()), c.children);
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    BoxHeader trak;
    ASSERT_TRUE(compat::ParseBox(bytes.data(), length, 0, length, &trak));
    std::vector<BoxHeader> children;
    ASSERT_EQ(compat::ChildBoxes(bytes, trak, 0, &children), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(children.size(), c.count);
        if (!children.empty()) {
            EXPECT_EQ(children.back().End(), trak.End());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Mp4ChildBoxList, ::testing::ValuesIn(kChildrenCases),
                         [](const ::testing::TestParamInfo<ChildrenCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- boxes read from a file ------------------------------------------------------------------

class Mp4BoxesInAFile : public FileToComplete {
protected:
    void Open(const Bytes& bytes) { FileToComplete::Open(bytes, "boxes.mp4"); }
};

TEST_F(Mp4BoxesInAFile, TopLevelBoxesAreReadByTheirHeadersOneAfterAnother) {
    const Bytes media = Box64("mdat", 24, Bytes(8));
    ASSERT_NO_FATAL_FAILURE(
        Open(Concat({Box32("ftyp", 16, Bytes(8)), media, Box32("free", 0, Bytes(4))})));
    const struct {
        std::uint32_t type;
        std::int64_t offset;
        std::int64_t size;
        int headerBytes;
    } expected[] = {
        {FourCc("ftyp"), 0, 16, 8}, {FourCc("mdat"), 16, 24, 16}, {FourCc("free"), 40, 12, 8}};
    std::int64_t at = 0;
    for (const auto& e : expected) {
        BoxHeader box;
        ASSERT_EQ(Hex(compat::ReadTopLevelBox(file, at, fileSize, &box)), Hex(S_OK)) << at;
        EXPECT_EQ(box.type, e.type);
        EXPECT_EQ(box.offset, e.offset);
        EXPECT_EQ(box.size, e.size);
        EXPECT_EQ(box.headerBytes, e.headerBytes);
        at = box.End();
    }
    EXPECT_EQ(at, fileSize);

    // The same file read as if it ended inside the media box: the box is refused.
    BoxHeader box;
    EXPECT_EQ(Hex(compat::ReadTopLevelBox(file, 16, 35, &box)), Hex(E_FAIL));
}

struct FileCase {
    const char* label;
    Bytes bytes;  // the file; its last box is the one read
    std::int64_t at;
};

const FileCase kRefusedFileCases[] = {
    {"PastTheEndOfTheFile", Concat({Box32("ftyp", 8), Box32("moof", 100, Bytes(12))}), 8},
    {"HeaderCutByTheEnd", Concat({Box32("ftyp", 8), Bytes{0, 0, 0, 8, 'm'}}), 8},
    {"Size64CutByTheEnd", Concat({Box32("ftyp", 8), Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}}),
     8},
    {"SmallerThanItsHeader", Concat({Box32("ftyp", 8), Box32("free", 4, Bytes(4))}), 8},
    {"AtTheEndOfTheFile", Box32("ftyp", 8), 8},
    {"PastTheEndOfTheFileItself", Box32("ftyp", 8), 100},
};

class Mp4RefusedBoxInAFile : public Mp4BoxesInAFile,
                             public ::testing::WithParamInterface<FileCase> {};

TEST_P(Mp4RefusedBoxInAFile, IsAFailure) {
    const FileCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(c.bytes));
    BoxHeader box;
    EXPECT_EQ(Hex(compat::ReadTopLevelBox(file, c.at, fileSize, &box)), Hex(E_FAIL));
}

INSTANTIATE_TEST_SUITE_P(Table, Mp4RefusedBoxInAFile, ::testing::ValuesIn(kRefusedFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(Mp4BoxesInAFile, AWholeBoxIsReadWithItsHeaderAndOnlyWhenTheFileHoldsIt) {
    const Bytes moov = Box32("moov", 16, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_NO_FATAL_FAILURE(Open(Concat({Box32("ftyp", 8), moov})));
    BoxHeader box;
    ASSERT_EQ(Hex(compat::ReadTopLevelBox(file, 8, fileSize, &box)), Hex(S_OK));
    Bytes read;
    ASSERT_EQ(Hex(compat::ReadWholeBox(file, box, &read)), Hex(S_OK));
    EXPECT_EQ(read, moov);

    // A header that claims more than the file holds, or more than any index needs (never
    // allocated).
    BoxHeader longer = box;
    longer.size = 17;
    EXPECT_EQ(Hex(compat::ReadWholeBox(file, longer, &read)), Hex(E_FAIL));
    BoxHeader huge = box;
    huge.size = compat::kLargestHeaderBox + 1;
    EXPECT_EQ(Hex(compat::ReadWholeBox(file, huge, &read)), Hex(E_FAIL));
}

}  // namespace
}  // namespace compattest
