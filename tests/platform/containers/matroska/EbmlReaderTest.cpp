// The EBML reader of the Matroska repair on its own, over elements built byte by byte here:
// IDs and sizes of 1 to 8 bytes, sizes that are "unknown", headers cut short, and sizes that
// pass the end of what holds them. Every buffer is exactly as long as its bytes, so that a read
// past it shows under the address sanitizer. Then the repair itself, over a recording cut short
// built the same way: completed, or refused and left byte for byte where its times cannot be
// true (sums and products of them that pass 64 bits show under the undefined-behaviour
// sanitizer).
#include "platform/compat/containers/matroska/EbmlReader.h"
#include "platform/CutShortRecording.h"
#include "tests/support/FileToComplete.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// ---- a recording cut short, completed or refused ----------------------------------------------

// An element: its ID as written (its leading zero bytes left out), a size of one byte, its data.
Bytes Element(std::uint32_t id, const Bytes& data) {
    Bytes element;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) != 0) element.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    element.push_back(static_cast<std::uint8_t>(0x80 | data.size()));
    element.insert(element.end(), data.begin(), data.end());
    return element;
}
Bytes Unsigned64(std::uint64_t value) {
    Bytes bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
}
// A Void of `size` bytes in all.
Bytes Void(std::size_t size) {
    Bytes element = {0xEC, static_cast<std::uint8_t>(0x80 | (size - 2))};
    element.resize(size, 0);
    return element;
}

// What a Matroska recording states of its times, as the muxer writes them.
struct MatroskaTimes {
    std::uint64_t tickNanoseconds = 1000000;    // TimestampScale
    std::uint64_t frameNanoseconds = 33333333;  // the track's DefaultDuration
    std::uint64_t clusterTicks[2] = {0, 33};    // each cluster's Timestamp
    std::int16_t blockTicks = 0;                // each block's time in its cluster
};

// A recording as the muxer leaves it when its process is killed: the EBML header, a segment of
// unknown size with its information and the room for its Duration, one track, a tag with room
// for the track's DURATION, two whole clusters of a frame each, and a third cut short.
Bytes MatroskaCutShort(const MatroskaTimes& times) {
    const Bytes header =
        Element(0x1A45DFA3, Element(0x4282, Bytes{'m', 'a', 't', 'r', 'o', 's', 'k', 'a'}));
    const Bytes info = Element(
        0x1549A966, Concat({Element(0x2AD7B1, Unsigned64(times.tickNanoseconds)), Void(11)}));
    const Bytes tracks = Element(
        0x1654AE6B, Element(0xAE, Concat({Element(0x73C5, {1}),
                                          Element(0x23E383, Unsigned64(times.frameNanoseconds))})));
    const Bytes tags = Element(
        0x1254C367, Element(0x7373, Concat({Element(0x63C0, Element(0x63C5, {1})), Void(60)})));
    auto cluster = [&](std::uint64_t ticks) {
        const auto block = static_cast<std::uint16_t>(times.blockTicks);
        return Element(
            0x1F43B675,
            Concat({Element(0xE7, Unsigned64(ticks)),
                    Element(0xA3, {0x81, static_cast<std::uint8_t>(block >> 8),
                                   static_cast<std::uint8_t>(block), 0x80, 1, 2, 3, 4})}));
    };
    const Bytes cutShort = cluster(66);
    return Concat({header,
                   Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   info, tracks, tags, cluster(times.clusterTicks[0]),
                   cluster(times.clusterTicks[1]), Bytes(cutShort.begin(), cutShort.begin() + 10)});
}

struct MatroskaCase {
    const char* label;
    MatroskaTimes times;
};

// clang-format off
const MatroskaCase kRefusedMatroska[] = {
    {"AClusterTimeNearTheLargest", {1000000, 33333333, {0, 0x7FFFFFFFFFFFFFF0}, 0}},
    {"AClusterTimePastTheLargest", {1000000, 33333333, {0, 0xFFFFFFFFFFFFFF00}, 0}},
    {"AFrameDurationNearTheLargest", {1000000, 0x7FFFFFFFFFFFFFFF, {0, 33}, 0}},
    {"AFrameDurationPastTheLargest", {1000000, 0xFFFFFFFFFFFFFFFF, {0, 33}, 0}},
    {"ATickNearTheLargest", {0x7FFFFFFFFFFFFFFF, 33333333, {0, 33}, 0}},
    // 9223372036854 ms and a frame: past the largest count of nanoseconds.
    {"ADurationPastWhatNanosecondsHold", {1000000, 33333333, {0, 9223372036854}, 0}},
    // Frames that end before the recording starts, which the muxer never writes.
    {"FramesBeforeTheStart", {1000000, 33333333, {0, 50}, -100}},
};
// clang-format on

class MatroskaCutShortRecording : public ::testing::Test {
protected:
    // Writes `bytes` as a recording cut short and completes it.
    HRESULT Complete(const Bytes& bytes) {
        path = scratch.File("recording.mkv");
        testsupport::WriteWholeFile(path, bytes);
        return CompleteCutShortRecording(path);
    }
    ScratchFolder scratch;
    std::string path;
};

TEST_F(MatroskaCutShortRecording, IsCutToItsLastWholeClusterAndGetsItsDuration) {
    const Bytes bytes = MatroskaCutShort({});
    ASSERT_EQ(Hex(Complete(bytes)), Hex(S_OK));
    const Bytes after = testsupport::ReadWholeFile(path);
    ASSERT_EQ(after.size(), bytes.size() - 10) << "the cluster cut short must go";
    // The Duration in the room of the segment information: 66 ticks (the second frame's end).
    const std::uint8_t durationHead[3] = {0x44, 0x89, 0x88};
    const auto duration = std::search(after.begin(), after.end(), durationHead, durationHead + 3);
    ASSERT_NE(duration, after.end());
    double ticks = 0;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | duration[3 + i];
    std::memcpy(&ticks, &bits, sizeof ticks);
    EXPECT_EQ(ticks, 66.0);
    const std::string text(after.begin(), after.end());
    EXPECT_NE(text.find("DURATION"), std::string::npos);
    EXPECT_NE(text.find("00:00:00.066000000"), std::string::npos);
}

class MatroskaRefused : public MatroskaCutShortRecording,
                        public ::testing::WithParamInterface<MatroskaCase> {};

// Times that no recording holds, and that 64-bit arithmetic cannot hold either: refused as not a
// recording of this library, the file left byte for byte.
TEST_P(MatroskaRefused, IsNotARecordingAndIsLeftByteForByte) {
    const Bytes bytes = MatroskaCutShort(GetParam().times);
    EXPECT_EQ(Hex(Complete(bytes)), Hex(MF_E_INVALID_FILE_FORMAT));
    EXPECT_TRUE(testsupport::ReadWholeFile(path) == bytes) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(Table, MatroskaRefused, ::testing::ValuesIn(kRefusedMatroska),
                         [](const ::testing::TestParamInfo<MatroskaCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- a recording after a power cut: a page lost inside its clusters ---------------------------

constexpr std::size_t kPageBytes = 4096;

// An element whose data are up to 16383 bytes: a size of two bytes.
Bytes LongElement(std::uint32_t id, const Bytes& data) {
    Bytes element;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) != 0) element.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    element.push_back(static_cast<std::uint8_t>(0x40 | data.size() >> 8));
    element.push_back(static_cast<std::uint8_t>(data.size()));
    element.insert(element.end(), data.begin(), data.end());
    return element;
}

// A killed recording of four clusters of a frame each, every cluster larger than a page; and
// where each cluster starts.
struct LargeClusters {
    Bytes bytes;
    std::vector<std::size_t> clusterAt;
};

LargeClusters FourLargeClusters() {
    LargeClusters recording;
    recording.bytes = MatroskaCutShort({});
    // The two whole clusters and the one cut short of MatroskaCutShort give way to larger ones.
    const std::uint8_t clusterId[4] = {0x1F, 0x43, 0xB6, 0x75};
    recording.bytes.resize(static_cast<std::size_t>(
        std::search(recording.bytes.begin(), recording.bytes.end(), clusterId, clusterId + 4) -
        recording.bytes.begin()));
    for (std::uint64_t n = 0; n < 4; ++n) {
        Bytes block = {0x81, 0x00, 0x00, 0x80};
        for (std::size_t i = 0; i < 6000; ++i)
            block.push_back(static_cast<std::uint8_t>(1 + i % 255));
        recording.clusterAt.push_back(recording.bytes.size());
        const Bytes cluster = LongElement(
            0x1F43B675, Concat({Element(0xE7, Unsigned64(33 * n)), LongElement(0xA3, block)}));
        recording.bytes.insert(recording.bytes.end(), cluster.begin(), cluster.end());
    }
    return recording;
}

// The Duration written in the segment information, in ticks; -1 for none.
double DurationTicks(const Bytes& bytes) {
    const std::uint8_t head[3] = {0x44, 0x89, 0x88};
    const auto duration = std::search(bytes.begin(), bytes.end(), head, head + 3);
    if (duration == bytes.end()) return -1;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | duration[3 + i];
    double ticks = 0;
    std::memcpy(&ticks, &bits, sizeof ticks);
    return ticks;
}

struct LostPageCase {
    const char* label;
    int cluster;  // the first page that starts in it is zeros; -1: the file's last page
    HRESULT expected;
    std::size_t keptClusters;  // the clusters before the hole, whose end is the file's
};

void PrintTo(const LostPageCase& c, std::ostream* out) { *out << c.label; }

class MatroskaLostPage : public MatroskaCutShortRecording,
                         public ::testing::WithParamInterface<LostPageCase> {};

// A page written after the last sync and lost in a power cut reads as zeros, the file's size
// kept: the recording is cut back to the last whole cluster before it, and gets its duration.
TEST_P(MatroskaLostPage, IsCutBackToTheLastWholeClusterBeforeIt) {
    const LostPageCase& c = GetParam();
    const LargeClusters recording = FourLargeClusters();
    Bytes bytes = recording.bytes;
    const std::size_t page =
        c.cluster < 0
            ? bytes.size() / kPageBytes * kPageBytes
            : (recording.clusterAt[static_cast<std::size_t>(c.cluster)] + kPageBytes - 1) /
                  kPageBytes * kPageBytes;
    std::fill(bytes.begin() + page, bytes.begin() + std::min(page + kPageBytes, bytes.size()), 0);
    ASSERT_EQ(Hex(Complete(bytes)), Hex(c.expected));
    const Bytes after = ReadWholeFile(path);
    if (FAILED(c.expected)) {
        EXPECT_TRUE(after == bytes) << "the file was changed";
        return;
    }
    const std::size_t end = c.keptClusters < recording.clusterAt.size()
                                ? recording.clusterAt[c.keptClusters]
                                : bytes.size();
    EXPECT_EQ(after.size(), end);
    EXPECT_EQ(DurationTicks(after), 33.0 * c.keptClusters);  // each frame 33 ms
}

INSTANTIATE_TEST_SUITE_P(Table, MatroskaLostPage,
                         ::testing::Values(LostPageCase{"InTheSecondCluster", 1, S_OK, 1},
                                           LostPageCase{"InTheLastCluster", 3, S_OK, 3},
                                           LostPageCase{"TheLastPageCutByTheEnd", -1, S_OK, 3},
                                           LostPageCase{"InTheFirstCluster", 0,
                                                        MF_E_SINK_NO_SAMPLES_PROCESSED, 0}),
                         [](const ::testing::TestParamInfo<LostPageCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace compattest
