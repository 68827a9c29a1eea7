// The long recordings' table.
#include "bench/reports/LongRecordingReport.h"

#include "bench/reports/ReportTable.h"

#include <algorithm>

namespace bench {

namespace {

std::string Percent(double share) { return share < 0 ? "?" : Fixed(100 * share, 1) + " %"; }

// A negative count means unknown, as in Percent. The steps are binary: from 1048576 bytes on the
// figure is in MB, from 1073741824 on in GB with two decimals. Each step rounds only after the
// unit is chosen, so 1048575 bytes print as "1024 KB" and 500 bytes as "0 KB".
std::string Bytes(std::int64_t bytes) {
    if (bytes < 0) return "?";
    if (bytes < (1 << 20)) return Fixed(bytes / 1024.0, 0) + " KB";
    if (bytes < (std::int64_t{1} << 30)) return Fixed(bytes / 1048576.0, 0) + " MB";
    return Fixed(bytes / 1073741824.0, 2) + " GB";
}

}  // namespace

std::string RenderLongRecordings(const std::vector<LongRecordingResult>& recordings) {
    std::string text = "## Long recordings: the close of the MP4 family\n\n";
    // front() needs at least one recording, so the caller must not pass an empty vector. The
    // introduction takes the bit rate, the frame rate and the host file's size from this first
    // plan alone; the table reads only the length from each recording's own plan.
    const LongRecordingPlan& plan = recordings.front().plan;
    text += "Fragmented .mp4 files synthesised at " + Fixed(plan.bitRate / 1e6, 1) + " Mbit/s, " +
            std::to_string(plan.fps) +
            " fps (packets of that size, not encoded; a fragment every 0.5 s, synced and dropped "
            "from the page cache every 2 s, as the library records). \"Copy\": a close that copies "
            "the whole file beside it, syncs the copy and renames it over the recording "
            "(emulated). \"In place\": framewriter_finish, the same completion as the "
            "close's. Host file: " +
            std::to_string(plan.hostFileMegabytes) +
            " MB read just before each close; \"kept\" is the share of its pages still cached "
            "after (mincore), \"left\" the share of the finished recording's pages cached.\n\n";
    ReportTable table({"Length", "Size", "Fragments", "Copy ms", "its extra disk", "In place ms",
                       "its extra disk", "Host kept: copy / in place",
                       "Recording left: copy / in place"});
    for (const LongRecordingResult& r : recordings) {
        const std::string length = std::to_string(r.plan.minutes) + " min";
        if (!r.succeeded) {
            // Two cells are enough for a failed recording: AddRow fills the other seven columns
            // with empty cells, and the figures are not read.
            table.AddRow({length, "failed: " + r.error});
            continue;
        }
        table.AddRow(
            {length, Bytes(r.recordingBytes), std::to_string(r.fragments),
             Fixed(r.copy.milliseconds, 0), Bytes(r.copy.extraBytes),
             Fixed(r.inPlace.milliseconds, 0), Bytes(r.inPlace.extraBytes),
             Percent(r.copy.hostFileCached) + " / " + Percent(r.inPlace.hostFileCached),
             Percent(r.copy.recordingCached) + " / " + Percent(r.inPlace.recordingCached)});
    }
    text += table.Render() + "\n";
    // Shortest and longest go by position, not by a search: the sentence below holds only when the
    // recordings come in order of rising length.
    const LongRecordingResult& shortest = recordings.front();
    const LongRecordingResult& longest = recordings.back();
    // With a single recording there is nothing to compare. The in-place time and extra disk of the
    // shortest are divisors below, so both must be above zero. The copy's time is raised to at
    // least 1 ms instead: 30 ms against 0.4 ms gives 30.0 times, not 75.0.
    if (recordings.size() > 1 && shortest.succeeded && longest.succeeded &&
        shortest.inPlace.milliseconds > 0 && shortest.inPlace.extraBytes > 0) {
        text += "In place, " + std::to_string(longest.plan.minutes) + " min against " +
                std::to_string(shortest.plan.minutes) + " min (" +
                Fixed(double(longest.recordingBytes) / double(shortest.recordingBytes), 0) +
                " times the size): close time " +
                Fixed(longest.inPlace.milliseconds / shortest.inPlace.milliseconds, 1) +
                " times, extra disk " +
                Fixed(double(longest.inPlace.extraBytes) / double(shortest.inPlace.extraBytes), 1) +
                " times (the index, which grows with the fragments); the copy's time " +
                Fixed(longest.copy.milliseconds / std::max(shortest.copy.milliseconds, 1.0), 1) +
                " times.\n\n";
    }
    return text;
}

}  // namespace bench
