/*
 * framewriter for C++17: the recordings with settings of framewriter.h as an object that opens
 * in its constructor and closes in its destructor, settings with named setters, and failures as
 * exceptions (or std::error_code, for code that takes no exceptions). Header-only: everything
 * here calls the C functions of framewriter.h, so a program links the library as a C program
 * does (find_package(framewriter) with framewriter::framewriter, or pkg-config framewriter).
 *
 *     #include <framewriter.hpp>
 *
 *     framewriter::Recording recording("out.mp4", framewriter::Settings()
 *                                                      .size(1280, 720)
 *                                                      .frame_rate(30000, 1001)
 *                                                      .pixel_layout(framewriter::PixelLayout::rgba)
 *                                                      .row_order(framewriter::RowOrder::top_down));
 *     for (...) recording.add(pixels);      // a container of the frame's bytes, or a pointer
 *     recording.close();                    // throws if the file could not be completed
 *
 * Every failure throws framewriter::Error, which carries the library's result code, its name
 * and advice (framewriter_result_name) and the function that failed. The destructor closes a
 * recording that is still open, but cannot report the close's result: call close() to learn it.
 *
 * Threads: as for framewriter_open. Close a recording (by close() or by its destructor) on the
 * thread that opened it; frames may come from any thread, one call at a time per recording.
 */
#ifndef FRAMEWRITER_HPP
#define FRAMEWRITER_HPP

#if !((defined(_MSVC_LANG) && _MSVC_LANG >= 201703L) || __cplusplus >= 201703L)
#error "framewriter.hpp needs C++17 or later (-std=c++17); C programs include framewriter.h"
#endif

#include "framewriter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace framewriter {

/* ---- Result codes ----------------------------------------------------------------------- */

namespace results {
// The codes the wrapper itself gives (framewriter.h names every code the library returns).
constexpr std::int32_t ok = FRAMEWRITER_S_OK;
constexpr std::int32_t invalid_argument = FRAMEWRITER_E_INVALIDARG;      // E_INVALIDARG
constexpr std::int32_t out_of_memory = FRAMEWRITER_E_OUTOFMEMORY;        // E_OUTOFMEMORY
constexpr std::int32_t not_initialized = FRAMEWRITER_E_NOT_INITIALIZED;  // MF_E_NOT_INITIALIZED
}  // namespace results

// A code as the platform documents it: "0xC00D36B4".
inline std::string result_hex(std::int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// The library's name of `code` ("MF_E_INVALIDMEDIATYPE"), or "unknown result 0x...." for a code
// the library does not know.
inline std::string result_name(std::int32_t code) {
    const char* name = nullptr;
    if (framewriter_result_name(code, &name, nullptr) == 0 && name) return name;
    return "unknown result " + result_hex(code);
}

// The library's one sentence of advice for `code`; empty for a code it does not know.
inline std::string result_advice(std::int32_t code) {
    const char* advice = nullptr;
    if (framewriter_result_name(code, nullptr, &advice) == 0 && advice) return advice;
    return std::string();
}

// The words of the calling thread's last failure in the library (framewriter_last_failure):
// which field or argument, its value and what is allowed. Read them right after the failing
// call, on its thread. Empty from a library too old to have them... never: the function is
// part of the library this header comes with.
inline std::string last_failure_words() {
    const char* words = framewriter_last_failure();
    return words != nullptr ? words : std::string();
}

// The library's result codes as a std::error_category: an error_code's value is the code itself
// (0x80070057 as a negative int32_t), its message the code's name and advice.
class ResultCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "framewriter"; }
    std::string message(int code) const override {
        const std::string advice = result_advice(code);
        return advice.empty() ? result_name(code) : result_name(code) + ": " + advice;
    }
};

inline const std::error_category& result_category() noexcept {
    static const ResultCategory category;
    return category;
}

inline std::error_code make_error_code(std::int32_t code) noexcept {
    return std::error_code(static_cast<int>(code), result_category());
}

/*
 * A failure of the library: thrown by every function here that does not take a std::error_code.
 * code() is the library's result code; name() and advice() its entry in the library's table;
 * function() the C function that gave it ("framewriter_open"); path() the file name for a
 * failed open; details() the library's words of this failure (framewriter_last_failure: which
 * field, which value, what is allowed; the code's advice where the library knows no more), else
 * empty. what() is built from them:
 *
 *     framewriter_open("out/clip.mp4"): HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) (0x80070003):
 *     cannot create out/clip.mp4: the folder out does not exist
 *
 * with the details in place of the advice when there are any.
 */
class Error : public std::runtime_error {
public:
    Error(std::int32_t code, std::string function, std::string path = std::string(),
          std::string details = std::string())
        : std::runtime_error(Describe(code, function, path, details)),
          code_(code),
          name_(result_name(code)),
          advice_(result_advice(code)),
          function_(std::move(function)),
          path_(std::move(path)),
          details_(std::move(details)) {}

    std::int32_t code() const noexcept { return code_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& advice() const noexcept { return advice_; }
    const std::string& function() const noexcept { return function_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& details() const noexcept { return details_; }
    std::error_code error_code() const noexcept { return make_error_code(code_); }

private:
    static std::string Describe(std::int32_t code, const std::string& function,
                                const std::string& path, const std::string& details) {
        std::string text = function;
        if (!path.empty()) text += "(\"" + path + "\")";
        text += ": " + result_name(code) + " (" + result_hex(code) + ")";
        const std::string words = details.empty() ? result_advice(code) : details;
        if (!words.empty()) text += ": " + words;
        return text;
    }

    std::int32_t code_;
    std::string name_;
    std::string advice_;
    std::string function_;
    std::string path_;
    std::string details_;
};

/* ---- Settings --------------------------------------------------------------------------- */

enum class PixelLayout : std::int32_t {
    bgrx = FRAMEWRITER_PIXELS_BGRX,    // 32 bits: B, G, R, X (the default)
    rgbx = FRAMEWRITER_PIXELS_RGBX,    // 32 bits: R, G, B, X (not on Windows)
    bgra = FRAMEWRITER_PIXELS_BGRA,    // 32 bits: B, G, R, A; alpha is not recorded
    rgba = FRAMEWRITER_PIXELS_RGBA,    // 32 bits: R, G, B, A (not on Windows)
    bgr24 = FRAMEWRITER_PIXELS_BGR24,  // 24 bits: B, G, R
    rgb24 = FRAMEWRITER_PIXELS_RGB24,  // 24 bits: R, G, B (not on Windows)
    i420 = FRAMEWRITER_PIXELS_I420,    // planar Y, U, V
    nv12 = FRAMEWRITER_PIXELS_NV12,    // planar Y, then U and V interleaved
};

enum class RowOrder : std::int32_t {
    bottom_up = FRAMEWRITER_ROWS_BOTTOM_UP,  // the first row in memory is the bottom (the default)
    top_down = FRAMEWRITER_ROWS_TOP_DOWN,    // the first row in memory is the top
};

// The compressed stream (framewriter.h's FRAMEWRITER_CODEC_... and docs/containers-and-codecs.md).
enum class Codec : std::int32_t {
    // Asked for by name, H.264; a Settings that names no codec records the container's own,
    // H.264 or, in a .webm file, VP9 (docs/containers-and-codecs.md), and H.264 named for a
    // .webm file is refused with MF_E_INVALIDMEDIATYPE, as Python and the recorder refuse it.
    h264 = FRAMEWRITER_CODEC_H264,
    hevc = FRAMEWRITER_CODEC_HEVC,
    av1 = FRAMEWRITER_CODEC_AV1,    // not on Windows
    vp9 = FRAMEWRITER_CODEC_VP9,    // not on Windows
    ffv1 = FRAMEWRITER_CODEC_FFV1,  // lossless, in .mkv only; not on Windows
};

enum class Chroma : std::int32_t {
    yuv420 = FRAMEWRITER_CHROMA_420,  // one colour for each 2 x 2 pixels (the default)
    yuv444 = FRAMEWRITER_CHROMA_444,  // every pixel's colour, from the RGB layouts; not on Windows
};

/*
 * A settings record with the library's defaults (framewriter_settings_default), changed by
 * named setters that return the settings, so that they chain. Nothing is checked here:
 * framewriter_open checks the whole record. record() is the C record itself, for a field
 * that has no setter.
 */
class Settings {
public:
    Settings() {
        record_.size = sizeof record_;
        const std::int32_t result = framewriter_settings_default(&record_);
        if (result != 0)
            throw Error(result, "framewriter_settings_default", std::string(),
                        last_failure_words());
    }

    // Pixels, each even.
    Settings& size(std::int32_t width, std::int32_t height) noexcept {
        record_.width = width;
        record_.height = height;
        return *this;
    }
    // Frames per second as a fraction: frame_rate(30000, 1001) is 29.97. Default 30.
    Settings& frame_rate(std::uint32_t numerator, std::uint32_t denominator = 1) noexcept {
        record_.frame_rate_numerator = numerator;
        record_.frame_rate_denominator = denominator;
        return *this;
    }
    // An average bit rate, in bits per second (the default: 800000).
    Settings& bit_rate(std::uint32_t bits_per_second) noexcept {
        record_.rate_control = FRAMEWRITER_RATE_CONTROL_BIT_RATE;
        record_.bit_rate = bits_per_second;
        return *this;
    }
    // A constant quality instead of a bit rate: 0 (smallest) to 100 (best).
    Settings& quality(std::uint32_t quality) noexcept {
        record_.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
        record_.quality = quality;
        return *this;
    }
    // Frames from one key frame to the next, exactly; 0 (the default): at least every 2 s.
    Settings& key_frame_interval(std::uint32_t frames) noexcept {
        record_.key_frame_interval = frames;
        return *this;
    }
    Settings& pixel_layout(PixelLayout layout) noexcept {
        record_.pixel_layout = static_cast<std::int32_t>(layout);
        return *this;
    }
    // Bytes from the start of one row to the next (of the luma plane for I420 and NV12);
    // 0 (the default): rows back to back.
    Settings& row_stride(std::int32_t bytes) noexcept {
        record_.row_stride = bytes;
        return *this;
    }
    Settings& row_order(RowOrder order) noexcept {
        record_.row_order = static_cast<std::int32_t>(order);
        return *this;
    }
    Settings& codec(Codec codec) noexcept {
        record_.codec = static_cast<std::int32_t>(codec);
        codec_named_ = true;
        return *this;
    }
    Settings& chroma(Chroma chroma) noexcept {
        record_.chroma = static_cast<std::int32_t>(chroma);
        return *this;
    }
    // Every decoded pixel equals the frame's (for the RGB layouts each R, G and B byte).
    Settings& lossless(bool lossless = true) noexcept {
        record_.lossless = lossless ? 1 : 0;
        return *this;
    }
    // 1 (fastest encoding) to 9 (smallest file); 0 (the default): the codec's default for the size.
    Settings& speed(std::int32_t speed) noexcept {
        record_.speed = speed;
        return *this;
    }

    std::int32_t width() const noexcept { return record_.width; }
    std::int32_t height() const noexcept { return record_.height; }

    const framewriter_settings& record() const noexcept { return record_; }
    // Whether codec() named H.264, which the C record cannot tell from its default.
    bool names_h264() const noexcept {
        return codec_named_ && record_.codec == FRAMEWRITER_CODEC_H264;
    }
    framewriter_settings& record() noexcept { return record_; }

    /*
     * The bytes the library reads of one frame with these settings: row_stride x height (x 3 / 2
     * for I420 and NV12), less the padding after the last row of the last plane. 0 for settings
     * that framewriter_open refuses (an unknown layout, sizes below 1, a short stride).
     */
    std::size_t frame_bytes() const noexcept {
        const std::int64_t width = record_.width, height = record_.height;
        if (width < 1 || height < 1) return 0;
        std::int64_t pixel_bytes = 0;
        switch (record_.pixel_layout) {
        case FRAMEWRITER_PIXELS_BGRX:
        case FRAMEWRITER_PIXELS_RGBX:
        case FRAMEWRITER_PIXELS_BGRA:
        case FRAMEWRITER_PIXELS_RGBA: pixel_bytes = 4; break;
        case FRAMEWRITER_PIXELS_BGR24:
        case FRAMEWRITER_PIXELS_RGB24: pixel_bytes = 3; break;
        case FRAMEWRITER_PIXELS_I420:
        case FRAMEWRITER_PIXELS_NV12: pixel_bytes = 1; break;
        default: return 0;
        }
        const std::int64_t row_bytes = width * pixel_bytes;
        const std::int64_t stride = record_.row_stride == 0 ? row_bytes : record_.row_stride;
        if (stride < row_bytes) return 0;
        std::int64_t bytes = stride * height - (stride - row_bytes);  // the luma plane, or all
        if (record_.pixel_layout == FRAMEWRITER_PIXELS_I420) {
            // A U and a V plane of height / 2 rows of stride / 2 bytes, each row width / 2 used.
            bytes = stride * height + 2 * (stride / 2) * (height / 2) - (stride / 2 - width / 2);
        } else if (record_.pixel_layout == FRAMEWRITER_PIXELS_NV12) {
            // One plane of height / 2 rows of stride bytes, each row width used.
            bytes = stride * height + stride * (height / 2) - (stride - width);
        }
        return static_cast<std::size_t>(bytes);
    }

private:
    framewriter_settings record_{};
    bool codec_named_ = false;
};

/* ---- Recordings ------------------------------------------------------------------------- */

// A frame's time, in the library's units of 100 nanoseconds from the start of the video. Any
// std::chrono duration converts to it: recording.add(pixels, std::chrono::milliseconds(1500)).
using FrameTime = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

/*
 * One recording: opened by the constructor (framewriter_open), closed by close() or else by the
 * destructor (framewriter_close). Movable, not copyable: the recording goes with the object, and
 * a moved-from Recording is closed. A default-constructed Recording is closed too.
 */
class Recording {
public:
    Recording() noexcept = default;

    // Opens a recording into `utf8_path` (a UTF-8 name) with `settings`; throws Error on failure,
    // with nothing left to close.
    Recording(const char* utf8_path, const Settings& settings) {
        std::error_code failure;
        Open(utf8_path, settings, failure);
        if (failure) {
            throw Error(failure.value(), "framewriter_open", utf8_path ? utf8_path : "",
                        RefusesH264InWebm(utf8_path, settings) ? H264InWebmWords()
                                                               : last_failure_words());
        }
    }
    Recording(const std::string& utf8_path, const Settings& settings)
        : Recording(utf8_path.c_str(), settings) {}
    // A path in the system's own encoding (UTF-16 on Windows), given to the library as UTF-8.
    Recording(const std::filesystem::path& path, const Settings& settings)
        : Recording(Utf8(path).c_str(), settings) {}

    // The same without exceptions, for each of those names: `failure` is the open's result
    // (cleared on success), and the Recording is closed when the open failed. A path that cannot
    // be said in UTF-8 (on Windows, UTF-16 with a lone surrogate) is E_INVALIDARG, and one whose
    // copy finds no memory E_OUTOFMEMORY, with nothing opened.
    Recording(const char* utf8_path, const Settings& settings, std::error_code& failure) noexcept {
        Open(utf8_path, settings, failure);
    }
    Recording(const std::string& utf8_path, const Settings& settings,
              std::error_code& failure) noexcept
        : Recording(utf8_path.c_str(), settings, failure) {}
    Recording(const std::filesystem::path& path, const Settings& settings,
              std::error_code& failure) noexcept {
        std::string utf8_path;
        try {
            utf8_path = Utf8(path);
        } catch (const std::bad_alloc&) {
            failure = make_error_code(results::out_of_memory);
            return;
        } catch (...) {
            failure = make_error_code(results::invalid_argument);
            return;
        }
        Open(utf8_path.c_str(), settings, failure);
    }

    Recording(Recording&& other) noexcept
        : recording_(std::exchange(other.recording_, nullptr)), frame_bytes_(other.frame_bytes_) {}
    // Closes this recording first (as the destructor does, its result not reported), then takes
    // the other's.
    Recording& operator=(Recording&& other) noexcept {
        if (this != &other) {
            framewriter_close(recording_);
            recording_ = std::exchange(other.recording_, nullptr);
            frame_bytes_ = other.frame_bytes_;
        }
        return *this;
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Completes the file of a recording still open. A destructor cannot report a failure: call
    // close() to learn whether the file was completed.
    ~Recording() { framewriter_close(recording_); }

    bool is_open() const noexcept { return recording_ != nullptr; }
    explicit operator bool() const noexcept { return is_open(); }
    // The C recording, for the C functions; still owned by this object.
    framewriter_recording* handle() const noexcept { return recording_; }
    // The bytes of one frame in the recording's layout, stride and size (Settings::frame_bytes).
    std::size_t frame_bytes() const noexcept { return frame_bytes_; }

    /*
     * Adds one frame, shown one frame duration after the one before (the first at 0), or at
     * `time` from the start of the video. `frame` is a contiguous container of the frame's bytes
     * or pixels (std::vector, std::array, std::span, std::string, ...): one that holds fewer than
     * frame_bytes() bytes is refused with E_INVALIDARG and nothing is read. The pointer form
     * trusts the caller for the size, as framewriter_add does.
     *
     * Throws Error: MF_E_NOT_INITIALIZED for a closed recording; otherwise framewriter_add's
     * failure (E_INVALIDARG for a time not after the frame before, ...), with nothing written and
     * the time not advanced: the recording goes on.
     */
    void add(const void* pixels) { Check(Add(pixels, FRAMEWRITER_NO_TIME), "framewriter_add"); }
    void add(const void* pixels, FrameTime time) {
        Check(Add(pixels, time.count()), "framewriter_add");
    }
    template <typename Frame, typename = decltype(std::data(std::declval<const Frame&>()))>
    void add(const Frame& frame) {
        add(CheckedFrame(frame));
    }
    template <typename Frame, typename = decltype(std::data(std::declval<const Frame&>()))>
    void add(const Frame& frame, FrameTime time) {
        add(CheckedFrame(frame), time);
    }

    // The same without exceptions: `failure` is the result (cleared on success).
    void add(const void* pixels, std::error_code& failure) noexcept {
        failure = Result(Add(pixels, FRAMEWRITER_NO_TIME));
    }
    void add(const void* pixels, FrameTime time, std::error_code& failure) noexcept {
        failure = Result(Add(pixels, time.count()));
    }

    /*
     * Completes the file and closes the recording (framewriter_close); throws Error when the
     * file could not be completed (MF_E_SINK_NO_SAMPLES_PROCESSED when no frame was added: no
     * file is left). The recording is closed in every case; closing a closed one does nothing.
     */
    void close() {
        std::error_code failure;
        close(failure);
        if (failure)
            throw Error(failure.value(), "framewriter_close", std::string(), last_failure_words());
    }
    void close(std::error_code& failure) noexcept {
        failure = Result(framewriter_close(std::exchange(recording_, nullptr)));
    }

private:
    void Open(const char* utf8_path, const Settings& settings, std::error_code& failure) noexcept {
        if (RefusesH264InWebm(utf8_path, settings)) {
            failure = make_error_code(FRAMEWRITER_E_INVALIDMEDIATYPE);
            return;
        }
        failure = Result(framewriter_open(utf8_path, &settings.record(), &recording_));
        frame_bytes_ = recording_ ? settings.frame_bytes() : 0;
    }

    // H.264 named for a .webm file (its extension in any case), which holds VP9 and AV1 only:
    // the C record would say the library's default, which records VP9 there.
    static bool RefusesH264InWebm(const char* utf8_path, const Settings& settings) noexcept {
        if (!settings.names_h264() || utf8_path == nullptr) return false;
        const char extension[] = ".webm";
        const std::size_t length = std::char_traits<char>::length(utf8_path);
        const std::size_t extension_length = sizeof extension - 1;
        if (length < extension_length) return false;
        for (std::size_t i = 0; i < extension_length; ++i) {
            const char c = utf8_path[length - extension_length + i];
            if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != extension[i]) return false;
        }
        return true;
    }
    static std::string H264InWebmWords() {
        return "a .webm file holds VP9 or AV1, not H.264: name Codec::vp9 (or leave the codec "
               "unnamed, VP9 there) or Codec::av1, or another container";
    }

    std::int32_t Add(const void* pixels, std::int64_t time_100ns) noexcept {
        if (!recording_) return results::not_initialized;
        return framewriter_add(recording_, pixels, time_100ns);
    }

    template <typename Frame>
    const void* CheckedFrame(const Frame& frame) const {
        if (!recording_)
            throw Error(results::not_initialized, "framewriter_add", std::string(), ClosedWords());
        const std::size_t bytes = std::size(frame) * sizeof(*std::data(frame));
        if (bytes < frame_bytes_) {
            throw Error(results::invalid_argument, "framewriter_add", std::string(),
                        "a frame of " + std::to_string(bytes) +
                            " bytes; this recording's frames are " + std::to_string(frame_bytes_) +
                            " bytes");
        }
        return static_cast<const void*>(std::data(frame));
    }

    static std::error_code Result(std::int32_t code) noexcept {
        return code == 0 ? std::error_code() : make_error_code(code);
    }

    // Throws the failure of a call on the recording, with the library's words of it; a closed
    // recording's refusal is this wrapper's own, which the library never saw.
    void Check(std::int32_t code, const char* function) const {
        if (code == 0) return;
        throw Error(code, function, std::string(),
                    recording_ ? last_failure_words() : ClosedWords());
    }

    static std::string ClosedWords() { return "the recording is closed"; }

    static std::string Utf8(const std::filesystem::path& path) {
        const auto text = path.u8string();  // std::string before C++20, std::u8string from it
        return std::string(text.begin(), text.end());
    }

    framewriter_recording* recording_ = nullptr;
    std::size_t frame_bytes_ = 0;
};

}  // namespace framewriter

#endif /* FRAMEWRITER_HPP */
