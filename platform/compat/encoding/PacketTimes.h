// The times of one stream's frames and packets: the arithmetic between the frame rate, the
// encoder's time base and the container's.
//
// Each frame is given with its own time in the container's time base for the stream. The
// encoder's time base is one frame of the rate (denominator / numerator seconds): it numbers the
// frames one after the other, as if they came at the rate (its rate control spends the bit rate
// per frame), and each packet is stamped with its frame's time again on the way out. A decoding
// time is the time of an earlier frame of the same run, or just before the run's first frame: a
// packet is never decoded much before it is shown, however long the pauses between frames.
//
// Nothing here calls an encoder or a muxer: times go in and come out as numbers.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_PACKETTIMES_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_PACKETTIMES_H

#include "platform/MediaPlatform.h"

#include <cstdint>
#include <map>
#include <set>

extern "C" {
#include <libavutil/rational.h>
}

namespace compat {

// A pause longer than this (100-ns units) between two frames ends a run: the frame before it is
// encoded as a P-frame, so that no frame after the pause is decoded before a frame shown before
// it, and the decoding times after the pause start again just before the frame.
constexpr LONGLONG kLongPause = 10000000;  // 1 s
// The spacing of the decoding times that precede the first frame of a run after a long pause
// (the encoder's reordering delay): one frame of the rate, at most this (100-ns units), so that
// they stay inside the pause. Before the recording's first frame they are a frame of the rate
// apart wherever the frames of the rate make one run (a frame of at most kLongPause): they go on
// as the frames' own decoding times do, and in the MP4 family every sample lasts its frame.
constexpr LONGLONG kLongestDecodingStep = 1000000;  // 0.1 s
// What the decoding times may add to a step between two frames' times (100-ns units): a
// packet's decoding time is at most this before its time shown (runs have pauses of at most
// kLongPause between frames, the encoder reorders at most a few frames).
constexpr LONGLONG kReorderAllowance = 80000000;  // 8 s
// The most frames an AVI muxer fills with empty chunks between two frames.
constexpr std::int64_t kLongestAviStep = 60000;

// The MP4 family's clock for frames of `frameTime` seconds: 1 / T seconds with T a multiple of
// both 90000 and the frames per second's numerator in lowest terms, so that a frame of the rate
// and a given time to 1/90000 s are both whole numbers of it; where no such T fits in 31 bits,
// the frame's own unit (a time then rounds to it). A slow rate whose frame would take more than
// half of the 31 bits that hold a step between two frames counts in 90 kHz (its frames then
// round to 1/90000 s).
AVRational Mp4Clock(AVRational frameTime);

// The tick of an encoder that takes none longer than a second (libaom), for frames of
// `frameTime` seconds (in lowest terms): `frameTime` itself where it is a second or shorter;
// else the frame divided into the fewest whole ticks that make a tick a second or shorter, their
// number in *ticksPerFrame (1 otherwise). Where such a tick does not fit in 31 bits, `frameTime`
// itself (the encoder then refuses it).
AVRational TickOfAtMostASecond(AVRational frameTime, int* ticksPerFrame);

// Whether the container of the libavformat muxer `muxerName`, counting the stream's time in
// `streamTimeBase`, can show a frame at `streamTime` after one at `previousStreamTime` (-1: as
// the first frame), decoded in order at its time by its readers. The MP4 family counts each step
// between two frames in 31 bits of its clock less 8 seconds (what reordering may add to a step
// between decoding times), a transport stream in 32 bits of 90 kHz less the same (its 33-bit
// clock wraps; a longer step could not be told from one back), AVI 60,000 frames at most (each
// frame between is an empty chunk, the first frame counted from 0), FLV every time in 31 bits of
// milliseconds; Matroska holds any time. False also for a time that overflowed the clock
// (INT64_MIN or INT64_MAX).
bool ContainerHoldsStep(const char* muxerName, AVRational streamTimeBase,
                        std::int64_t previousStreamTime, std::int64_t streamTime);

// The times of one packet in the stream's time base.
struct PacketStamp {
    std::int64_t pts;       // shown
    std::int64_t dts;       // decoded
    std::int64_t duration;  // shown for
};

class PacketTimes {
public:
    // Before the container's header: no clock yet (every time is 1 s a unit).
    PacketTimes() = default;
    // Frames of `frameTime` seconds (the encoder's time base), which the writer stamps at
    // multiples of `frameDuration` 100-ns units (MFFrameRateToAverageTimePerFrame's rounding,
    // at least 1), in a stream counting in `streamTimeBase` (as the container's header set it),
    // whose container sends a clock `clockLead` 100-ns units behind the decoding times
    // (ContainerOutput::ClockLead; 0: none).
    PacketTimes(AVRational frameTime, UINT64 frameDuration, AVRational streamTimeBase,
                LONGLONG clockLead = 0);

    // Where the container shows frame `frameNumber` of the rate, and a time of `time` 100-ns
    // units, in the stream's time base, to the nearest unit (halves away from zero); INT64_MIN
    // and INT64_MAX stay as they are.
    std::int64_t StreamTimeOfFrame(std::int64_t frameNumber) const;
    std::int64_t StreamTimeOf(LONGLONG time) const;
    // Where the container shows a sample at `sampleTime` (100-ns units, 0 to 2^62): a time on
    // the rate's frames as the writer stamps them (n x frameDuration) is frame n exactly, any
    // other the time itself to the nearest unit. (Converting n x frameDuration with the exact
    // rate instead would lose one frame in about 1 / rounding error: after some 500,000 frames
    // at 30 fps.)
    std::int64_t StreamTimeOfSample(LONGLONG sampleTime) const;
    // One frame of the rate in the stream's time base (from frame 0 to frame 1): how long a
    // packet is shown whose frame's duration is not known.
    std::int64_t FrameDuration() const;
    // Whether a frame at `streamTime` after one at `previousStreamTime` follows a long pause
    // (more than kLongPause): it starts a new run, and no frame is reordered across the pause.
    bool IsLongPause(std::int64_t previousStreamTime, std::int64_t streamTime) const;

    // Keeps the time and duration of the frame the encoder numbers `number` (numbers increase
    // by one from 0), shown at `streamTime` for `streamDuration`; `startsRun` for the first
    // frame and for one after a long pause. Returns S_OK, or E_OUTOFMEMORY (part of it may be
    // kept).
    HRESULT KeepFrame(std::int64_t number, std::int64_t streamTime, std::int64_t streamDuration,
                      bool startsRun);
    // The time of the first frame kept, or -1 before it.
    std::int64_t FirstStreamTime() const { return firstStreamTime; }

    // The stamp of the packet the encoder gave shown number `shownNumber` and decoding number
    // `decodedNumber`, its time stamps in the encoder's time base; the packets in decoding
    // order, each once. Its frame's time and duration as kept (one frame of the rate when none
    // was), and a decoding time: an earlier frame's of the same run, or, for the encoder's first
    // packets of a run (decoded before its first frame is shown), a frame of the rate apart
    // before the run's first frame (DecodingStepBefore); always after the decoding time of the
    // packet before, and never after the time shown. Where the container sends a clock behind
    // the decoding times, no more of the first packets are decoded before time 0 than their
    // steps fit in its lead (each of them arrives by the clock's reference at the first frame
    // decoded from 0 on, which must not come after it is due): where more would be, every
    // packet is shown and decoded later by the difference, the frames still a frame of the rate
    // apart. Forgets what no later packet asks for again.
    PacketStamp StampOf(std::int64_t shownNumber, std::int64_t decodedNumber);

    // Forgets the frames kept and the packets stamped (the encoder is closed); the clocks, the
    // first frame's time and how much later the packets are stamped stay.
    void Forget();

private:
    // The time of the frame numbered `number`; before the first frame (the decoding times of
    // the first packets), as many frames of the rate earlier.
    std::int64_t KeptStreamTime(std::int64_t number) const;
    std::int64_t DecodingTime(std::int64_t decodedNumber, std::int64_t shownNumber);
    // The step between the decoding times of the encoder's packets that precede the first frame
    // of the run starting at frame `runStart`: a frame of the rate before the recording's first
    // frame, where the frames of the rate make one run; otherwise a frame of the rate, at most
    // kLongestDecodingStep (never back into the pause); at least one unit.
    std::int64_t DecodingStepBefore(std::int64_t runStart) const;

    AVRational frameTime = {1, 1};       // seconds, the encoder's time base
    UINT64 frameDuration = 1;            // 100-ns units, as the writer stamps the rate's frames
    AVRational streamTimeBase = {1, 1};  // seconds, the container's for the stream
    // The time of each frame the encoder numbered, from the decoding time of the last packet
    // stamped on (a packet's decoding time is a frame's time as well).
    std::map<std::int64_t, std::int64_t> keptStreamTimes;
    // How long each frame waiting in the encoder is shown, by its number: packets come out in
    // decoding order, and each takes its duration from here.
    std::map<std::int64_t, std::int64_t> pendingDurations;
    // The numbers of the frames that start a run (the first frame's included).
    std::set<std::int64_t> runStarts;
    std::int64_t firstStreamTime = -1;
    std::int64_t lastDecodingTime = INT64_MIN;  // of the last packet stamped, as kept
    std::int64_t clockLead = 0;   // the stream's time base; 0: no clock of the container's
    std::int64_t shownLater = 0;  // added to every stamp, chosen at the first (StampOf)
    bool stamped = false;         // a packet has been stamped
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_PACKETTIMES_H
