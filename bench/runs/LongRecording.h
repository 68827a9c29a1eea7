// The long-recording row: what the close of a recording of the MP4 family costs against the
// recording's length, done in place by the library, against a close that copies the file.
//
// The recordings are synthesised: a fragmented MP4 written with libavformat and the library's
// crash-safe muxer options (a fragment every half second, a keyframe every two seconds), its
// packets the size of a 20 Mbit/s stream at 30 fps but not encoded (an hour of encoding would
// take the benchmark's whole time). The completion reads only the fragments' headers, so what it
// costs is the same as for encoded packets. While it is written, the file is synced and its pages
// dropped from the page cache every two seconds of video, as the library does while recording.
//
// For each length:
//   - the close by a copy, emulated: the whole file copied into a new file in the same folder,
//     synced and renamed over the recording; its time and the extra disk it held (the copy's
//     size);
//   - the close in place: framewriter_finish of the library (the same completion CloseStream
//     makes), its time and the extra disk it took;
//   - the page cache: a host file read before each close, and the share of its pages still
//     cached after (mincore), and the share of the recording's own pages left cached.
#ifndef FRAMEWRITER_BENCH_RUNS_LONGRECORDING_H
#define FRAMEWRITER_BENCH_RUNS_LONGRECORDING_H

#include <cstdint>
#include <string>

namespace bench {

struct LongRecordingPlan {
    int minutes = 1;
    long bitRate = 20000000;  // bits per second
    int fps = 30;
    long hostFileMegabytes = 512;  // the host's own file, read before each close
};

struct CloseCost {
    double milliseconds = 0;
    std::int64_t extraBytes = 0;  // disk the close took beyond the recording
    double hostFileCached = 0;    // share of the host file's pages cached after the close
    double recordingCached = 0;   // share of the finished recording's pages cached after
};

struct LongRecordingResult {
    LongRecordingPlan plan;
    bool succeeded = false;
    std::string error;
    std::int64_t recordingBytes = 0;
    int fragments = 0;
    double synthesisSeconds = 0;
    CloseCost copy;     // the close by a copy, emulated
    CloseCost inPlace;  // framewriter_finish
};

// Synthesises the recording in `workDirectory`, measures both closes, removes the files.
LongRecordingResult RunLongRecording(const std::string& libraryPath,
                                     const std::string& workDirectory,
                                     const LongRecordingPlan& plan);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RUNS_LONGRECORDING_H
