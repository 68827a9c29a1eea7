// A transport stream cut short, completed by framewriter_finish's repair: the zeros a power cut
// leaves at its end (pages lost with the file's size kept) and a packet cut by the end go, and
// nothing else; what it cannot complete is left byte for byte.
#include "platform/CutShortRecording.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPacketBytes = 188;

// `count` packets of 188 bytes, each 0x47 and then bytes that are not zero.
Bytes Packets(std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count * kPacketBytes; ++i)
        bytes.push_back(i % kPacketBytes == 0 ? 0x47 : static_cast<std::uint8_t>(1 + i % 251));
    return bytes;
}

Bytes With(Bytes bytes, std::size_t from, std::size_t count, std::uint8_t value) {
    if (bytes.size() < from + count) bytes.resize(from + count);
    std::fill(bytes.begin() + from, bytes.begin() + from + count, value);
    return bytes;
}

Bytes Prefix(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

struct TransportStreamCase {
    const char* label;
    Bytes bytes;
    HRESULT expected;
    std::size_t keptBytes;  // the file's size after
};

void PrintTo(const TransportStreamCase& c, std::ostream* out) { *out << c.label; }

class TransportStreamCutShort : public ::testing::TestWithParam<TransportStreamCase> {};

TEST_P(TransportStreamCutShort, KeepsEveryWholePacketBeforeTheZerosAtItsEnd) {
    const TransportStreamCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File("recording.ts");
    WriteWholeFile(path, c.bytes);
    EXPECT_EQ(Hex(CompleteCutShortRecording(path)), Hex(c.expected));
    const Bytes after = ReadWholeFile(path);
    EXPECT_EQ(after.size(), c.keptBytes);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), c.bytes.begin())) << "a kept byte changed";
    // Done twice, the second time finds it complete, or refuses it as the first did.
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(Hex(CompleteCutShortRecording(path)), Hex(S_FALSE));
        EXPECT_EQ(ReadWholeFile(path), after);
    }
}

const Bytes kThreePackets = Packets(3);

INSTANTIATE_TEST_SUITE_P(
    Table, TransportStreamCutShort,
    ::testing::Values(
        TransportStreamCase{"WholePackets", kThreePackets, S_FALSE, 3 * kPacketBytes},
        // The pages written since the last sync lost, the size kept: zeros from a packet's start,
        // or from inside one (that packet goes too).
        TransportStreamCase{"ZerosAfterWholePackets",
                            With(kThreePackets, 3 * kPacketBytes, 4096, 0), S_OK, 3 * kPacketBytes},
        TransportStreamCase{"ZerosFromInsideAPacket",
                            With(kThreePackets, 3 * kPacketBytes - 100, 4096, 0), S_OK,
                            2 * kPacketBytes},
        TransportStreamCase{"APacketCutByTheEnd", Prefix(Packets(4), 4 * kPacketBytes - 50), S_OK,
                            3 * kPacketBytes},
        // A page lost before packets that are there: readers find the packets after it.
        TransportStreamCase{"ZerosBeforeWholePackets", With(Packets(30), 2 * kPacketBytes, 1000, 0),
                            S_FALSE, 30 * kPacketBytes},
        TransportStreamCase{"NothingBeforeTheZeros", With(Bytes{0x47}, 1, 4095, 0),
                            MF_E_SINK_NO_SAMPLES_PROCESSED, 4096},
        TransportStreamCase{"NotATransportStream", With(Bytes{}, 0, 3 * kPacketBytes, 0x5A),
                            MF_E_INVALID_FILE_FORMAT, 3 * kPacketBytes}),
    [](const ::testing::TestParamInfo<TransportStreamCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace

}  // namespace compattest
