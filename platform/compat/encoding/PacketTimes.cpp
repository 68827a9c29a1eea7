// The times of one stream's frames and packets.
#include "platform/compat/encoding/PacketTimes.h"

#include "platform/compat/containers/mp4/CrashSafeMp4.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace compat {

namespace {

constexpr AVRational kHundredNanoseconds = {1, 10000000};

// To the nearest unit, halves away from zero; INT64_MIN and INT64_MAX stay as they are.
std::int64_t Rescaled(std::int64_t time, AVRational from, AVRational to) {
    return av_rescale_q_rnd(time, from, to,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace

AVRational Mp4Clock(AVRational frameTime) {
    const std::int64_t framesNumerator = frameTime.den / av_gcd(frameTime.num, frameTime.den);
    constexpr std::int64_t kTicksPerSecond = 90000;
    const std::int64_t both =
        kTicksPerSecond / av_gcd(kTicksPerSecond, framesNumerator) * framesNumerator;
    if (both > INT32_MAX) return frameTime;
    if (av_rescale(both, frameTime.num, frameTime.den) > INT32_MAX / 2) {
        return AVRational{1, static_cast<int>(kTicksPerSecond)};
    }
    return AVRational{1, static_cast<int>(both)};
}

AVRational TickOfAtMostASecond(AVRational frameTime, int* ticksPerFrame) {
    *ticksPerFrame = 1;
    if (frameTime.num <= frameTime.den) return frameTime;
    const std::int64_t ticks = (std::int64_t{frameTime.num} + frameTime.den - 1) / frameTime.den;
    AVRational tick = {0, 1};
    if (ticks > INT32_MAX || !av_reduce(&tick.num, &tick.den, frameTime.num,
                                        std::int64_t{frameTime.den} * ticks, INT32_MAX)) {
        return frameTime;  // no such tick in 31 bits
    }
    *ticksPerFrame = static_cast<int>(ticks);
    return tick;
}

bool ContainerHoldsStep(const char* muxerName, AVRational streamTimeBase,
                        std::int64_t previousStreamTime, std::int64_t streamTime) {
    if (streamTime == INT64_MIN || streamTime == INT64_MAX) return false;  // beyond the clock
    const std::int64_t step = streamTime - std::max<std::int64_t>(0, previousStreamTime);
    const std::int64_t allowance = Rescaled(kReorderAllowance, kHundredNanoseconds, streamTimeBase);
    if (IsCrashSafeMp4Muxer(muxerName)) {
        // The first frame's time is the index's edit, in 64 bits; each sample's duration in 32.
        return previousStreamTime < 0 || step <= INT32_MAX - allowance;
    }
    if (std::strcmp(muxerName, "mpegts") == 0) return step <= (std::int64_t{1} << 32) - allowance;
    if (std::strcmp(muxerName, "avi") == 0) return step <= kLongestAviStep;
    if (std::strcmp(muxerName, "flv") == 0) return streamTime <= INT32_MAX;
    return true;
}

PacketTimes::PacketTimes(AVRational frameTime, UINT64 frameDuration, AVRational streamTimeBase,
                         LONGLONG clockLead)
    : frameTime(frameTime), frameDuration(frameDuration), streamTimeBase(streamTimeBase) {
    this->clockLead = StreamTimeOf(clockLead);
}

std::int64_t PacketTimes::StreamTimeOfFrame(std::int64_t frameNumber) const {
    return Rescaled(frameNumber, frameTime, streamTimeBase);
}

std::int64_t PacketTimes::StreamTimeOf(LONGLONG time) const {
    return Rescaled(time, kHundredNanoseconds, streamTimeBase);
}

std::int64_t PacketTimes::StreamTimeOfSample(LONGLONG sampleTime) const {
    // Dividing by the writer's own rounded duration gives n back exactly for any n; rounded to
    // the nearest frame for times that are not multiples of it.
    const UINT64 units = static_cast<UINT64>(sampleTime);
    const std::int64_t frameNumber =
        static_cast<std::int64_t>((units + frameDuration / 2) / frameDuration);
    if (static_cast<UINT64>(frameNumber) * frameDuration == units)
        return StreamTimeOfFrame(frameNumber);
    return StreamTimeOf(sampleTime);
}

std::int64_t PacketTimes::FrameDuration() const {
    return StreamTimeOfFrame(1) - StreamTimeOfFrame(0);
}

bool PacketTimes::IsLongPause(std::int64_t previousStreamTime, std::int64_t streamTime) const {
    return streamTime - previousStreamTime > StreamTimeOf(kLongPause);
}

HRESULT PacketTimes::KeepFrame(std::int64_t number, std::int64_t streamTime,
                               std::int64_t streamDuration, bool startsRun) {
    try {
        keptStreamTimes[number] = streamTime;
        pendingDurations[number] = streamDuration;
        if (startsRun) runStarts.insert(number);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (firstStreamTime < 0) firstStreamTime = streamTime;
    return S_OK;
}

std::int64_t PacketTimes::KeptStreamTime(std::int64_t number) const {
    if (number >= 0) {
        const auto kept = keptStreamTimes.find(number);
        if (kept != keptStreamTimes.end()) return kept->second;
    }
    // The encoder's first packets are decoded before the first frame is shown, at the rate.
    return firstStreamTime + StreamTimeOfFrame(number) - StreamTimeOfFrame(0);
}

std::int64_t PacketTimes::DecodingTime(std::int64_t decodedNumber, std::int64_t shownNumber) {
    // The run of the packet's frame: no frame is reordered across the pause before it.
    auto after = runStarts.upper_bound(shownNumber);
    const std::int64_t runStart = after == runStarts.begin() ? 0 : *std::prev(after);
    std::int64_t decodingTime = 0;
    if (decodedNumber >= runStart) {
        // The time of an earlier frame of the run (the encoder's own decoding order).
        decodingTime = KeptStreamTime(decodedNumber);
    } else {
        // The encoder's first packets of a run are decoded before its first frame is shown.
        decodingTime =
            KeptStreamTime(runStart) - (runStart - decodedNumber) * DecodingStepBefore(runStart);
    }
    if (lastDecodingTime != INT64_MIN) decodingTime = std::max(decodingTime, lastDecodingTime + 1);
    lastDecodingTime = decodingTime;
    // Times no later packet asks for again.
    keptStreamTimes.erase(keptStreamTimes.begin(),
                          keptStreamTimes.lower_bound(std::max(decodedNumber, runStart)));
    runStarts.erase(runStarts.begin(), runStarts.lower_bound(runStart));
    return decodingTime;
}

std::int64_t PacketTimes::DecodingStepBefore(std::int64_t runStart) const {
    const std::int64_t frame = FrameDuration();
    // Before the first frame nothing is shown that the decoding times could go back into.
    if (runStart == 0 && frame <= StreamTimeOf(kLongPause)) return std::max<std::int64_t>(1, frame);
    return std::max<std::int64_t>(1, std::min(frame, StreamTimeOf(kLongestDecodingStep)));
}

PacketStamp PacketTimes::StampOf(std::int64_t shownNumber, std::int64_t decodedNumber) {
    PacketStamp stamp = {};
    const auto pending = pendingDurations.find(shownNumber);
    if (pending != pendingDurations.end()) {
        stamp.duration = pending->second;
        pendingDurations.erase(pending);
    } else {
        stamp.duration = FrameDuration();
    }
    stamp.pts = KeptStreamTime(shownNumber);
    stamp.dts = std::min(stamp.pts, DecodingTime(decodedNumber, shownNumber));
    if (!stamped && clockLead > 0) {
        // The first packet is decoded first, and the packets before the first frame a step
        // apart: as many steps before time 0 as the clock's lead holds.
        const std::int64_t step = DecodingStepBefore(0);
        const std::int64_t earliest = -(clockLead / step) * step;
        if (stamp.dts < earliest) shownLater = earliest - stamp.dts;
    }
    stamped = true;
    stamp.pts += shownLater;
    stamp.dts += shownLater;
    return stamp;
}

void PacketTimes::Forget() {
    keptStreamTimes.clear();
    pendingDurations.clear();
    runStarts.clear();
    lastDecodingTime = INT64_MIN;
}

}  // namespace compat
