// Whole frames from pipes: clean ends, frames cut short, short reads, read errors.
#include "tools/RawFrameReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::uint8_t> Counting(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t index = 0; index < bytes; ++index)
        data[index] = static_cast<std::uint8_t>(index * 7 + 1);
    return data;
}

// A pipe whose far end a thread fills with `data`, `chunk` bytes a write, then closes.
class FeedingPipe {
public:
    FeedingPipe(std::vector<std::uint8_t> data, std::size_t chunk) : data_(std::move(data)) {
        int ends[2];
        if (::pipe(ends) != 0) std::abort();
        readEnd_ = ends[0];
        const int writeEnd = ends[1];
        writer_ = std::thread([this, writeEnd, chunk] {
            for (std::size_t offset = 0; offset < data_.size(); offset += chunk) {
                const std::size_t size = std::min(chunk, data_.size() - offset);
                if (::write(writeEnd, data_.data() + offset, size) != static_cast<ssize_t>(size))
                    std::abort();
            }
            ::close(writeEnd);
        });
    }
    ~FeedingPipe() {
        ::close(readEnd_);
        writer_.join();
    }
    int readEnd() const { return readEnd_; }

private:
    std::vector<std::uint8_t> data_;
    int readEnd_ = -1;
    std::thread writer_;
};

struct ReadCase {
    const char* label;
    std::size_t frameBytes;
    std::size_t inputBytes;
    std::size_t chunkBytes;  // how the writer splits the input
    std::size_t wholeFrames;
    std::size_t partialBytes;  // 0: the input ends on a frame boundary
};

TEST(RawFrameReader, ReadsWholeFramesAndTellsHowTheInputEnds) {
    const ReadCase cases[] = {
        {"empty_input", 16, 0, 16, 0, 0},
        {"exact_frames", 16, 48, 48, 3, 0},
        {"frames_in_tiny_chunks", 16, 48, 3, 3, 0},
        {"chunks_straddling_frames", 12, 60, 7, 5, 0},
        {"partial_frame_at_end", 16, 40, 40, 2, 8},
        {"partial_frame_in_tiny_chunks", 16, 35, 1, 2, 3},
        {"only_a_partial_frame", 64, 1, 1, 0, 1},
        {"one_byte_short", 4096, 4096 * 2 - 1, 1000, 1, 4095},
    };
    // Watching a stop descriptor that never fires must not change what is read.
    int quietStop[2];
    ASSERT_EQ(::pipe(quietStop), 0);
    for (const int stopDescriptor : {-1, quietStop[0]})
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.label << (stopDescriptor < 0 ? "" : " watching a stop descriptor"));
            const std::vector<std::uint8_t> input = Counting(c.inputBytes);
            FeedingPipe pipe(input, c.chunkBytes);
            RawFrameReader reader(pipe.readEnd(), c.frameBytes, stopDescriptor);
            std::vector<std::uint8_t> frame(c.frameBytes);
            for (std::size_t index = 0; index < c.wholeFrames; ++index) {
                ASSERT_EQ(reader.ReadFrame(frame.data()), FrameRead::kFrame) << "frame " << index;
                EXPECT_TRUE(
                    std::equal(frame.begin(), frame.end(), input.begin() + index * c.frameBytes))
                    << "frame " << index << " holds other bytes";
            }
            if (c.partialBytes == 0) {
                EXPECT_EQ(reader.ReadFrame(frame.data()), FrameRead::kEnd);
            } else {
                EXPECT_EQ(reader.ReadFrame(frame.data()), FrameRead::kPartialFrame);
                EXPECT_EQ(reader.partialBytes(), c.partialBytes);
            }
            EXPECT_EQ(reader.ReadFrame(frame.data()), FrameRead::kEnd)
                << "after the end, the end again";
        }
    ::close(quietStop[0]);
    ::close(quietStop[1]);
}

TEST(RawFrameReader, StopsWhenTheStopDescriptorFires) {
    // Input that never ends: a pipe whose far end stays open, holding one and a half frames.
    int input[2];
    int stop[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const std::vector<std::uint8_t> bytes = Counting(24);
    ASSERT_EQ(::write(input[1], bytes.data(), bytes.size()), 24);

    RawFrameReader reader(input[0], 16, stop[0]);
    std::vector<std::uint8_t> frame(16);
    ASSERT_EQ(reader.ReadFrame(frame.data()), FrameRead::kFrame);
    const char wake = 1;
    ASSERT_EQ(::write(stop[1], &wake, 1), 1);
    // A stop wins over input that is ready (a regular file always is): the half frame stays unread.
    EXPECT_EQ(reader.ReadFrame(frame.data()), FrameRead::kInterrupted);
    EXPECT_EQ(reader.partialBytes(), 0u);
    EXPECT_EQ(reader.ReadFrame(frame.data()), FrameRead::kEnd);
    for (int descriptor : {input[0], input[1], stop[0], stop[1]}) ::close(descriptor);
}

TEST(RawFrameReader, ReportsAReadErrorWithItsErrno) {
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    RawFrameReader reader(folder, 16);
    std::vector<std::uint8_t> frame(16);
    EXPECT_EQ(reader.ReadFrame(frame.data()), FrameRead::kReadError);
    EXPECT_EQ(reader.errorNumber(), EISDIR);
    EXPECT_EQ(reader.ReadFrame(frame.data()), FrameRead::kEnd);
    ::close(folder);
}

}  // namespace
