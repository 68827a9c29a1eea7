/*
 * framewriter: record an H.264 video file from raw 32-bit RGB frames.
 *
 * A host records one video at a time with three calls, all made on the same thread:
 *
 *     InitMFSink(width, height, fps, filename);   once
 *     AddFrame(frame);                             once per frame
 *     CloseStream();                               once
 *
 * The video is H.264 at an average of 800000 bits per second, progressive, square pixels, frame
 * n at n / fps seconds. The container follows the file name's extension (.mp4, .mkv, .mov, ...).
 *
 * Results: every function returns 0 on success and a negative HRESULT-style code on failure
 * (for example 0x80070057 E_INVALIDARG, 0xC00D36B6 MF_E_NOT_INITIALIZED; each named by a
 * FRAMEWRITER_E_ constant under "Result codes" below); a positive success code of the media
 * platform is returned as 0. No exception ever leaves these functions.
 *
 * Frame layout: `height` rows of `width` pixels, rows back to back (stride 4 * width bytes, no
 * padding). Each pixel is a little-endian 32-bit word: blue in the lowest byte, then green, then
 * red; the highest byte is ignored. The first row in memory is the BOTTOM row of the picture
 * (bottom-up, as the platform treats RGB32 with no stride attribute).
 *
 * Make the calls from one thread, InitMFSink and CloseStream of one recording on the same thread.
 * Calls that come from several threads at once are run one after the other, never together.
 *
 * Recordings with settings (below the three functions): each recording is an object of its own,
 * opened with a settings record and a UTF-8 file name, so that several can be open at once:
 *
 *     framewriter_settings settings;
 *     settings.size = sizeof settings;
 *     framewriter_settings_default(&settings);      then change the fields you need
 *     framewriter_open(path, &settings, &recording);
 *     framewriter_add(recording, pixels, FRAMEWRITER_NO_TIME);   once per frame
 *     framewriter_close(recording);
 *
 * Both interfaces record through the same writer: the three functions are a recording whose
 * settings are fixed (the defaults of framewriter_settings_default, with their size and rate).
 */
#ifndef FRAMEWRITER_H
#define FRAMEWRITER_H

#include <stdint.h>

#if defined(_WIN32)
#define FRAMEWRITER_CALL __stdcall
#if defined(FRAMEWRITER_BUILDING)
#define FRAMEWRITER_API
#else
#define FRAMEWRITER_API __declspec(dllimport)
#endif
/* UTF-16 code unit of the file name: wchar_t is 16 bits wide on Windows. */
typedef wchar_t framewriter_char16;
#else
#define FRAMEWRITER_CALL
#define FRAMEWRITER_API __attribute__((visibility("default")))
#if defined(__cplusplus)
typedef char16_t framewriter_char16;
#else
#include <uchar.h>
typedef char16_t framewriter_char16;
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts a recording of `width` x `height` pixels at `fps` frames per second into the file
 * named by `filename`, a NUL-terminated UTF-16 string. A new file is created; on Linux an
 * existing one is replaced, in one step, only once the new recording's first whole frames are
 * on the disk (a failed start-up, a close or failure before any frame reached the file, a kill
 * or a power cut before then leave it untouched); on Windows Media Foundation replaces it when
 * the start-up succeeds. The file stays locked against a second recording until CloseStream.
 *
 * If a recording is still open, it is first closed exactly as CloseStream would close it (its
 * file is finalised), then the new one starts, whether or not it then succeeds.
 *
 * Returns 0 when the recording is open and ready for frames. Otherwise the code of the first
 * start-up step that failed, for example:
 *   E_INVALIDARG (0x80070057)       4 * width * height does not fit in 32 bits, or a bad name;
 *   E_OUTOFMEMORY (0x8007000E)      no memory for the recording or its encoder;
 *   MF_E_INVALIDMEDIATYPE (0xC00D36B4)  a size or rate the encoder does not take (zero, odd, ...);
 *   MF_E_UNSUPPORTED_BYTESTREAM_TYPE (0xC00D36C4)  no container for the file's extension;
 *   HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) (0x80070003), E_ACCESSDENIED (0x80070005);
 *   HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) (0x80070020)  another recording has the file;
 *   HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE) (0x800700DE)  the name is a pipe, device or socket;
 *   HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED) (0x800700A4)  no thread may be started;
 *   RPC_E_WRONG_THREAD (0x8001010E)  called in a process forked from one with a recording open.
 * After a failure the recording is not open: AddFrame fails, and CloseStream must still be
 * called to release what the start-up acquired (it then returns 0).
 *
 * `filename` stays the caller's; it is read only during this call.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL InitMFSink(int32_t width, int32_t height, int32_t fps,
                                                    const framewriter_char16* filename);

/*
 * Adds one frame of width x height pixels in the layout described above; it is shown for
 * 1 / fps seconds after the previous frame that was added successfully.
 *
 * Returns 0 when the frame was handed to the encoder. Otherwise:
 *   E_POINTER (0x80004003)             `frame` is null (nothing is written, time does not advance);
 *   MF_E_NOT_INITIALIZED (0xC00D36B6)  no recording is open;
 *   any platform failure, for example HRESULT_FROM_WIN32(ERROR_DISK_FULL) (0x80070070).
 * A failed frame takes no time: the next successful frame gets its time stamp.
 *
 * `frame` stays the caller's; it is read only during this call and may be reused at once.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL AddFrame(const uint32_t* frame);

/*
 * Finishes the recording: drains the encoder, completes the file, and shuts the media platform
 * down on the calling thread.
 *
 * Returns 0 when the file was completed and is on stable storage, or when there was nothing to
 * finish (no recording, or one whose start-up failed). Otherwise the failure of the completion,
 * for example MF_E_SINK_NO_SAMPLES_PROCESSED (0xC00D4A44) when no frame was added (a file the
 * recording created is removed; on Linux a file that was there stays as it was),
 * HRESULT_FROM_WIN32(ERROR_DISK_FULL) (0x80070070) when not even the index of an MP4 fits (the
 * fragmented recording stays, playable), HRESULT_FROM_WIN32(ERROR_FILE_INVALID) (0x800703EE)
 * when the name no longer leads to the recording's file: another program moved, replaced or
 * deleted the file, or renamed or replaced a folder on the way to it (what is at the name is
 * left alone), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) (0x800700DF) when the file reached the
 * process's file size limit (the file keeps what was written, as after a full disk). The
 * recording is closed in every case; a new one may then be started with InitMFSink.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL CloseStream(void);

/* ---- Recordings with settings ------------------------------------------------------------- */

/*
 * One recording: opened by framewriter_open, closed (and freed) by framewriter_close. The
 * handle is the library's name for the recording, not an address to read. Several recordings
 * may be open at once, in one thread or in several; each is used by one thread at a time (calls
 * on one recording from several threads at once are run one after the other). Frames may come
 * from any thread. On Linux framewriter_close may be called on any thread. On Windows call it on
 * the thread that called framewriter_open (the media platform's start-up belongs to that
 * thread): a recording closed on another thread all the same is completed as usual, but COM is
 * then left as it is: untouched on the closing thread, still started on the opening one until
 * that thread ends.
 *
 * A handle must not be used after its framewriter_close. The library keeps a list of its live
 * recordings all the same and looks each handle up before using it: a handle that is not one of
 * them (closed already, never opened, or garbage) is refused with E_HANDLE (0x80070006) and
 * nothing is touched, and a handle is never given out twice in a process, so that a closed one
 * never reaches a recording opened later. (Only a garbage value that happens to equal a live
 * handle cannot be told from it.) A framewriter_close while another thread is inside
 * framewriter_add on the same recording waits for that frame; calls that come after the close
 * get E_HANDLE.
 */
typedef struct framewriter_recording framewriter_recording;

/*
 * The settings of a recording. The record grows at its end in later versions of the library:
 * `size` tells the library how much of it the caller knows, so that a program built with an
 * older header keeps working (the fields beyond its size take their defaults), and one built
 * with a newer header works with an older library as long as it leaves the fields that library
 * does not know at zero, as that library's framewriter_settings_default leaves them. Always
 * start with
 *
 *     framewriter_settings settings;
 *     settings.size = sizeof settings;
 *     framewriter_settings_default(&settings);
 *
 * The record is the caller's; the library reads it only during framewriter_open.
 */
/* clang-format off */
typedef struct framewriter_settings {
    uint32_t size;                    /* sizeof(framewriter_settings), set by the caller */
    int32_t width;                    /* pixels, even; no default (0) */
    int32_t height;                   /* pixels, even; no default (0) */
    uint32_t frame_rate_numerator;    /* frames per second = numerator / denominator: */
    uint32_t frame_rate_denominator;  /*   default 30 / 1; 30000 / 1001 is 29.97 */
    int32_t rate_control;             /* FRAMEWRITER_RATE_CONTROL_...: default BIT_RATE */
    uint32_t bit_rate;                /* bits per second on average, with BIT_RATE: 1000 to
                                         4294967295; default 800000 */
    uint32_t quality;                 /* 0 (smallest) to 100 (best), with QUALITY; default 55 */
    uint32_t key_frame_interval;      /* frames from one key frame to the next, exactly; default
                                         0: a key frame at least every two seconds */
    int32_t pixel_layout;             /* FRAMEWRITER_PIXELS_...: default BGRX */
    int32_t row_stride;               /* bytes from the start of one row to the next (of the
                                         luma plane for I420 and NV12), at least a row's bytes;
                                         default 0: rows back to back */
    int32_t row_order;                /* FRAMEWRITER_ROWS_...: default BOTTOM_UP */
    /* Added later: a record whose size ends before them records H.264 4:2:0, as before. */
    int32_t codec;                    /* FRAMEWRITER_CODEC_...: default 0, H264: the container's
                                         own (VP9 in .webm); on Windows H264 or HEVC */
    int32_t chroma;                   /* FRAMEWRITER_CHROMA_...: default 420; on Windows 420 */
    int32_t lossless;                 /* 0 or 1: every decoded pixel equals the frame's; default 0;
                                         on Windows 0 */
    int32_t speed;                    /* FRAMEWRITER_SPEED_...: 0 the codec's default for the
                                         size, 1 fastest to 9 smallest file; default 0 */
} framewriter_settings;
/* clang-format on */

/* The frames a stream can have; framewriter_open and InitMFSink refuse others with
 * FRAMEWRITER_E_INVALIDMEDIATYPE. Width and height are even, each at most
 * FRAMEWRITER_MAX_FRAME_SIDE pixels, and together at most FRAMEWRITER_MAX_FRAME_MACROBLOCKS
 * blocks of 16 x 16 pixels, a part block counted whole (the largest frame H.264 defines, level
 * 6.2: 8192 x 4352, for example). The frame rate is from one frame in
 * FRAMEWRITER_MAX_SECONDS_PER_FRAME seconds (six hours) to FRAMEWRITER_MAX_FRAMES_PER_SECOND. */
/* clang-format off */
#define FRAMEWRITER_MAX_FRAME_SIDE 16384          /* pixels */
#define FRAMEWRITER_MAX_FRAME_MACROBLOCKS 139264  /* blocks of 16 x 16 pixels */
#define FRAMEWRITER_MAX_FRAMES_PER_SECOND 1000
#define FRAMEWRITER_MAX_SECONDS_PER_FRAME 21600   /* 6 hours */
/* clang-format on */

/* codec: the compressed stream. The default, 0, is the container's own codec: H.264, and in a
 * .webm file, which holds VP9 or AV1 only, VP9. FRAMEWRITER_CODEC_H264 is that same 0, so that a
 * record cannot ask for H.264 apart from the default; the faces that name codecs (C++
 * Codec::h264, Python codec='h264', the recorder's -c:v h264) refuse H.264 named for a .webm
 * file with MF_E_INVALIDMEDIATYPE. Which container takes which codec:
 * docs/containers-and-codecs.md.
 * FFV1 is lossless only (lossless is taken as 1) and in .mkv only. On Linux through FFmpeg:
 * libx264 (libx264rgb for lossless RGB), libx265, libaom, libvpx-vp9, FFmpeg's FFV1. A codec
 * the container cannot hold is refused by framewriter_open with MF_E_INVALIDMEDIATYPE.
 * On Windows through Media Foundation's encoders: H.264, and HEVC where the system has a HEVC
 * encoder for Media Foundation (Windows may need Microsoft's HEVC Video Extensions for one);
 * where it has none, framewriter_open returns the sink writer's own refusal (such as
 * MF_E_TOPO_CODEC_NOT_FOUND) and leaves no new file. AV1, VP9 and FFV1, and a .webm file (VP9
 * by default), are refused by framewriter_open with MF_E_INVALIDMEDIATYPE before anything
 * starts: an existing file keeps its bytes. */
#define FRAMEWRITER_CODEC_H264 0
#define FRAMEWRITER_CODEC_HEVC 1
#define FRAMEWRITER_CODEC_AV1 2
#define FRAMEWRITER_CODEC_VP9 3
#define FRAMEWRITER_CODEC_FFV1 4

/* chroma: the colour's resolution in the stream. 4:2:0 keeps one colour for each 2 x 2 pixels
 * (a one-pixel coloured line smears into its neighbours); 4:4:4 keeps every pixel's colour (for
 * plots, text and screen content), in files about a third larger. 4:4:4 takes the RGB layouts
 * only: I420 and NV12 frames have 4:2:0 colour already (E_INVALIDARG). On Windows 4:2:0 only:
 * Media Foundation's encoders record no 4:4:4, refused by framewriter_open with
 * MF_E_INVALIDMEDIATYPE before anything starts. */
#define FRAMEWRITER_CHROMA_420 0
#define FRAMEWRITER_CHROMA_444 1

/* lossless = 1: every decoded pixel equals the frame's, bit rate and quality aside. The RGB
 * layouts are recorded as RGB itself (the stream's matrix says RGB/GBR): each R, G and B byte
 * comes back (the X or A byte is not recorded); H.264 records with libx264's RGB mode (High 4:4:4
 * Predictive, qp 0), HEVC, AV1 and VP9 as planar GBR, FFV1 as BGR0. I420 and NV12 are recorded
 * losslessly in their own 4:2:0 YUV (decoded, the Y, U and V planes equal the frame's). Lossless
 * files are large: tens of times an ordinary recording's. On Windows lossless = 1 is refused by
 * framewriter_open with MF_E_INVALIDMEDIATYPE before anything starts: Media Foundation's
 * encoders record nothing losslessly. */

/* speed: one scale for every codec, from the fastest encoding (1, the largest file) to the
 * smallest file (9, the slowest encoding); 0 takes the codec's default for the picture's size,
 * chosen by measurement (bench/README.md). What each step means per encoder:
 * docs/containers-and-codecs.md.
 * On Windows 1 to 9 become the encoder's quality-versus-speed trade-off
 * (CODECAPI_AVEncCommonQualityVsSpeed) 0, 13, 25, 38, 50, 63, 75, 88 and 100; 0 leaves Media
 * Foundation's encoder at its own default. */
#define FRAMEWRITER_SPEED_DEFAULT 0
#define FRAMEWRITER_SPEED_FASTEST 1
#define FRAMEWRITER_SPEED_SMALLEST 9

/* rate_control: an average bit rate, held by a rate buffer of two seconds (the three
 * functions'), or a constant quality, the bit rate following the content. AV1 and VP9 at their
 * default speeds spend more than a low bit rate on hard content (at 800 kbit/s, two to seven
 * times as much): bench/README.md. */
#define FRAMEWRITER_RATE_CONTROL_BIT_RATE 0
#define FRAMEWRITER_RATE_CONTROL_QUALITY 1

/* pixel_layout. The packed layouts name their bytes in memory order; X is a byte without colour,
 * and an alpha byte (A) is not recorded either. The planar 4:2:0 layouts hold a luma plane of
 * height rows of row_stride bytes, then the colour: I420 a U plane and a V plane, each of
 * height / 2 rows of row_stride / 2 bytes (so row_stride must be even); NV12 one plane of
 * height / 2 rows of row_stride bytes, U and V interleaved. Their values are taken as BT.601
 * limited range, as the video says. A frame is row_stride x height bytes (x 3 / 2 for the
 * planar layouts), less the padding after the last row of the last plane, which is never read. */
/* On Windows, RGBX, RGBA and RGB24 are refused by framewriter_open with MF_E_INVALIDMEDIATYPE:
 * Media Foundation has no subtype with red first that it converts. */
#define FRAMEWRITER_PIXELS_BGRX 0  /* 32 bits: B, G, R, X (the three functions' layout) */
#define FRAMEWRITER_PIXELS_RGBX 1  /* 32 bits: R, G, B, X */
#define FRAMEWRITER_PIXELS_BGRA 2  /* 32 bits: B, G, R, A */
#define FRAMEWRITER_PIXELS_RGBA 3  /* 32 bits: R, G, B, A */
#define FRAMEWRITER_PIXELS_BGR24 4 /* 24 bits: B, G, R */
#define FRAMEWRITER_PIXELS_RGB24 5 /* 24 bits: R, G, B */
#define FRAMEWRITER_PIXELS_I420 6  /* planar Y, U, V */
#define FRAMEWRITER_PIXELS_NV12 7  /* planar Y, then U and V interleaved */

/* row_order: whether the first row in memory is the bottom row of the picture (as Windows
 * bitmaps and the three functions) or the top row (most image libraries, NumPy, capture devices
 * and GPUs). Bottom-up is the default for every layout, the planar ones included. */
#define FRAMEWRITER_ROWS_BOTTOM_UP 0
#define FRAMEWRITER_ROWS_TOP_DOWN 1

/* The time of a frame that follows the frame rate: one frame after the frame before it. */
#define FRAMEWRITER_NO_TIME INT64_MIN

/*
 * Fills the fields that `settings->size` covers with their defaults (the values of the three
 * functions where they have one; width and height 0), and with zero the bytes of any field this
 * library does not know. The caller sets `size` first; the function leaves it as it is and
 * writes nothing beyond it.
 *
 * Returns 0; E_POINTER (0x80004003) for a null record; E_INVALIDARG (0x80070057) when `size` is
 * smaller than the size field itself or larger than 4096 (no record is).
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL
framewriter_settings_default(framewriter_settings* settings);

/*
 * Opens a recording into the file named by `utf8_path`, a NUL-terminated UTF-8 string, with
 * `settings`. The file is treated exactly as InitMFSink treats its file (created, or replaced
 * once the first whole frames are on the disk; locked while recorded; the container from the
 * extension).
 *
 * Returns 0 and the new recording in *out, which the caller owns until it passes it to
 * framewriter_close. Otherwise *out is NULL, nothing needs closing, and the result is one of:
 *   E_POINTER (0x80004003)          a null `utf8_path`, `settings` or `out`;
 *   E_INVALIDARG (0x80070057)       a name that is empty or not valid UTF-8; a `size` as
 *                                   framewriter_settings_default refuses it, or a record
 *                                   larger than this library knows with a field it does not
 *                                   know set; a frame whose bytes do not fit in 32 bits;
 *   E_INVALIDARG also for a setting out of its range: a rate control, pixel layout or row
 *                                   order that does not exist, a quality above 100, a bit rate
 *                                   below 1000, a row_stride below a row's bytes (or odd for
 *                                   I420);
 *   E_INVALIDARG also for a frame rate whose numerator or denominator in lowest terms is above
 *                                   2147483647;
 *   E_INVALIDARG also for a row_stride that the colour converter cannot take, which counts in
 *                                   signed 32 bits: above 2^30 - 1 (it steps two rows at a
 *                                   time), or with bottom-up rows (height - 1) x row_stride
 *                                   above 2^31 - 1 (where the last row starts), any layout;
 *   E_INVALIDARG also for a codec, chroma or speed that does not exist, a lossless other than
 *                                   0 or 1, or 4:4:4 chroma with the I420 or NV12 layout;
 *   MF_E_INVALIDMEDIATYPE (0xC00D36B4)  a size or rate that no stream can have (sizes: even,
 *                                   each at most 16384, at most 139264 blocks of 16 x 16
 *                                   pixels; rates: from 1/21600 to 1000 frames per second);
 *                                   a codec that the file's container cannot hold (HEVC in
 *                                   .flv, VP9 in .avi, FFV1 in .mp4:
 *                                   docs/containers-and-codecs.md); the file is left as it was;
 *                                   on Windows also the layouts RGBX, RGBA and RGB24, the
 *                                   codecs AV1, VP9 and FFV1 (and a .webm file), 4:4:4
 *                                   chroma and lossless recording;
 *   and every failure of InitMFSink's start-up (RPC_E_WRONG_THREAD in a process forked from one
 *   with a recording open).
 * `utf8_path` and `settings` stay the caller's; they are read only during this call.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_open(const char* utf8_path,
                                                          const framewriter_settings* settings,
                                                          framewriter_recording** out);

/*
 * Adds one frame of width x height pixels: `pixels` holds them in the recording's pixel
 * layout, row stride and row order (see framewriter_settings).
 *
 * `time_100ns` is when the frame is shown, in units of 100 nanoseconds from the start of the
 * video: from 0 to 2^62, and later than the frame added before it. The video then has a
 * variable rate: each frame is stored at its time, to the nearest unit of the container's clock
 * (the MP4 family: 1/90000 s or finer; .mkv and .flv: 1 ms; .ts: 1/90000 s). An .avi keeps a
 * frame rate only: each frame goes to the nearest frame of the rate. FRAMEWRITER_NO_TIME shows
 * the frame one frame duration (1 / the frame rate) after the frame added before it, the first
 * at 0; frames that all follow the rate are at exactly n / rate, as with the three functions.
 *
 * Returns 0 when the frame was handed to the encoder. Otherwise, with nothing written and the
 * time not advanced:
 *   E_POINTER (0x80004003)     a null `recording` or `pixels`;
 *   E_HANDLE (0x80070006)      `recording` is not a live recording: closed already (also by a
 *                              framewriter_close that this call waited for), never opened, or
 *                              garbage; nothing is touched;
 *   E_INVALIDARG (0x80070057)  a time below 0 or beyond 2^62, not later than the frame before,
 *                              that the container would show on the same unit of its clock
 *                              (in an .avi, on the same frame) as the frame before, or that
 *                              its clock cannot place after the frame before (a pause longer
 *                              than the container holds: docs/c-interface.md, "Frames at their
 *                              own times"); the recording goes on;
 *   RPC_E_WRONG_THREAD (0x8001010E)  called in a process forked from the one that opened it;
 *   any platform failure, as for AddFrame (HRESULT_FROM_WIN32(ERROR_DISK_FULL), ...).
 * `pixels` stays the caller's; it is read only during this call and may be reused at once.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_add(framewriter_recording* recording,
                                                         const void* pixels, int64_t time_100ns);

/*
 * Finishes the recording as CloseStream does (drains the encoder, completes the file) and frees
 * it: `recording` must not be used again, whatever the result. A null `recording` is nothing to
 * close. A call on the recording that another thread is making is waited for first.
 *
 * Returns 0 when the file was completed and is on stable storage (or for a null recording);
 * otherwise the failure of the completion, as for CloseStream (MF_E_SINK_NO_SAMPLES_PROCESSED
 * when no frame was added: a file the recording created is removed, one that was there stays),
 * E_HANDLE (0x80070006) for a handle that is not a live recording (a second close, a handle
 * never opened, garbage: nothing is touched), or RPC_E_WRONG_THREAD in a process forked from the
 * one that opened it (the recording is then left to that process).
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_close(framewriter_recording* recording);

/* ---- Result codes -------------------------------------------------------------------------- */

/*
 * The codes the library returns, by name. A failure's name is FRAMEWRITER_E_ and what follows
 * E_, MF_E_, RPC_E_ or HRESULT_FROM_WIN32(ERROR_ in the platform's own name, spelled as the
 * platform spells it: FRAMEWRITER_E_INVALIDMEDIATYPE is MF_E_INVALIDMEDIATYPE (0xC00D36B4),
 * FRAMEWRITER_E_PATH_NOT_FOUND is HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) (0x80070003). The
 * values are the platform's, as int32_t: negative for a failure, as the functions return them.
 * framewriter_result_name gives each code's name as the platform writes it, and its advice;
 * framewriter_result_code_at lists exactly these codes.
 */
/* clang-format off */
/* S_OK, success. */
#define FRAMEWRITER_S_OK                          0
/* E_...: the platform's general codes. */
#define FRAMEWRITER_E_INVALIDARG                  ((int32_t)0x80070057)
#define FRAMEWRITER_E_POINTER                     ((int32_t)0x80004003)
#define FRAMEWRITER_E_HANDLE                      ((int32_t)0x80070006)
#define FRAMEWRITER_E_OUTOFMEMORY                 ((int32_t)0x8007000E)
#define FRAMEWRITER_E_FAIL                        ((int32_t)0x80004005)
#define FRAMEWRITER_E_UNEXPECTED                  ((int32_t)0x8000FFFF)
#define FRAMEWRITER_E_NOTIMPL                     ((int32_t)0x80004001)
#define FRAMEWRITER_E_ACCESSDENIED                ((int32_t)0x80070005)
/* HRESULT_FROM_WIN32(ERROR_...): the system's errors, ERROR_FILE_NOT_FOUND and so on. */
#define FRAMEWRITER_E_FILE_NOT_FOUND              ((int32_t)0x80070002)
#define FRAMEWRITER_E_PATH_NOT_FOUND              ((int32_t)0x80070003)
#define FRAMEWRITER_E_DISK_FULL                   ((int32_t)0x80070070)
#define FRAMEWRITER_E_TOO_MANY_OPEN_FILES         ((int32_t)0x80070004)
#define FRAMEWRITER_E_WRITE_FAULT                 ((int32_t)0x8007001D)
#define FRAMEWRITER_E_FILENAME_EXCED_RANGE        ((int32_t)0x800700CE)
#define FRAMEWRITER_E_CANT_RESOLVE_FILENAME       ((int32_t)0x80070781)
#define FRAMEWRITER_E_FILE_TOO_LARGE              ((int32_t)0x800700DF)
#define FRAMEWRITER_E_SHARING_VIOLATION           ((int32_t)0x80070020)
#define FRAMEWRITER_E_BAD_FILE_TYPE               ((int32_t)0x800700DE)
#define FRAMEWRITER_E_FILE_INVALID                ((int32_t)0x800703EE)
#define FRAMEWRITER_E_MAX_THRDS_REACHED           ((int32_t)0x800700A4)
/* RPC_E_...: COM's. */
#define FRAMEWRITER_E_CHANGED_MODE                ((int32_t)0x80010106)
#define FRAMEWRITER_E_WRONG_THREAD                ((int32_t)0x8001010E)
/* MF_E_...: Media Foundation's. */
#define FRAMEWRITER_E_PLATFORM_NOT_INITIALIZED    ((int32_t)0xC00D36B0)
#define FRAMEWRITER_E_BUFFERTOOSMALL              ((int32_t)0xC00D36B1)
#define FRAMEWRITER_E_INVALIDREQUEST              ((int32_t)0xC00D36B2)
#define FRAMEWRITER_E_INVALIDSTREAMNUMBER         ((int32_t)0xC00D36B3)
#define FRAMEWRITER_E_INVALIDMEDIATYPE            ((int32_t)0xC00D36B4)
#define FRAMEWRITER_E_NOT_INITIALIZED             ((int32_t)0xC00D36B6)
#define FRAMEWRITER_E_INVALIDTYPE                 ((int32_t)0xC00D36BD)
#define FRAMEWRITER_E_UNSUPPORTED_BYTESTREAM_TYPE ((int32_t)0xC00D36C4)
#define FRAMEWRITER_E_INVALID_FILE_FORMAT         ((int32_t)0xC00D36BE)
#define FRAMEWRITER_E_ATTRIBUTENOTFOUND           ((int32_t)0xC00D36E6)
#define FRAMEWRITER_E_NO_SAMPLE_TIMESTAMP         ((int32_t)0xC00D36C8)
#define FRAMEWRITER_E_SINK_NO_SAMPLES_PROCESSED   ((int32_t)0xC00D4A44)
#define FRAMEWRITER_E_TOPO_CODEC_NOT_FOUND        ((int32_t)0xC00D5212)
/* clang-format on */

/*
 * The name of a result code of this library ("MF_E_INVALIDMEDIATYPE") and one sentence of advice:
 * what happened and what to do about it. Either out-pointer may be NULL when not wanted. The
 * strings are the library's, static and never to be freed; they stay valid while the library is
 * loaded.
 *
 * Returns 0 with both strings for a code the library knows (0 included: "S_OK"); E_INVALIDARG
 * (0x80070057) for any other, with both set to NULL.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_result_name(int32_t code, const char** name,
                                                                 const char** advice);

/*
 * The codes framewriter_result_name knows, in a fixed order, for listing them: the code at
 * `index`, counted from 0, in *code.
 *
 * Returns 0; E_INVALIDARG (0x80070057) for an index past the last (or below 0), *code unchanged;
 * E_POINTER (0x80004003) for a null `code`.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_result_code_at(int32_t index, int32_t* code);

/* ---- Completing a recording cut short ----------------------------------------------------- */

#if !defined(_WIN32)
/*
 * Completes in place the recording in the file named by `utf8_path` (NUL-terminated UTF-8) that
 * was cut short: its host killed or crashed before the close, or its close failed (a full
 * disk). Linux only: the Windows DLL does not export it (Media Foundation writes no crash-safe
 * file).
 *   .mp4, .m4v, .mov, .3gp, .3g2: the fragmented file is cut back to its last whole fragment
 *     (the frames of a fragment cut short go) and completed as the close completes it: the
 *     complete index appended and synced, then the start rewritten, so that a kill at any
 *     moment leaves a file every reader takes. The first frame is shown at 0 (the fragmented
 *     file does not keep a later start time).
 *   .mkv, .webm: cut back to its last whole cluster (after a power cut, the last whole one
 *     before a page that was lost: such a page reads as zeros); its duration is written where
 *     the muxer left room for it (the segment information and the track's DURATION tag). No
 *     index (Cues) is written: the muxer reserves no room for one, and players find their way
 *     by the clusters.
 *   .ts: the zeros that end it (pages a power cut lost, the file's size kept) and a packet cut
 *     by its end are cut off, so that every whole frame before them plays; one that ends in a
 *     whole packet is complete already.
 *   .avi, .flv: not completed (they play up to where they stop):
 *     MF_E_UNSUPPORTED_BYTESTREAM_TYPE.
 * The file keeps its inode, owner and permissions, and is locked meanwhile as a recording is.
 *
 * Returns 0 when the file is complete: *completed (when `completed` is not NULL) is 1 when this
 * call completed it and it is on stable storage, 0 when it was complete already (an ordinary
 * MP4, a closed .mkv or .webm, a .ts that ends in a whole packet) and was left as it is.
 * Otherwise *completed is 0 and the file is left as it was (failures of writing and syncing
 * aside, which leave it readable):
 *   E_POINTER (0x80004003)          a null `utf8_path`;
 *   E_INVALIDARG (0x80070057)       an empty name or one that is not valid UTF-8;
 *   MF_E_UNSUPPORTED_BYTESTREAM_TYPE (0xC00D36C4)  an .avi, an .flv, or no extension of a
 *                                   container (framewriter_last_failure names what is
 *                                   completed);
 *   MF_E_INVALID_FILE_FORMAT (0xC00D36BE)  not a recording of this library (not a fragmented
 *                                   MP4 of one video track, not Matroska with room for its
 *                                   duration), an ordinary MP4 cut short, an MP4 whose codec
 *                                   configuration (vpcC, ...) its index could not repeat, or one
 *                                   whose numbers cannot be true (times that go back, samples
 *                                   that overlap or pass the end, times past what 64 bits hold);
 *   MF_E_SINK_NO_SAMPLES_PROCESSED (0xC00D4A44)  no whole fragment or cluster: no frame to keep;
 *   HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) (0x80070020)  a recording has the file open;
 *   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002), E_ACCESSDENIED (0x80070005, a file
 *                                   that may not be read and written), HRESULT_FROM_WIN32(
 *                                   ERROR_DISK_FULL) (0x80070070, no room for the index: the
 *                                   recording stays fragmented), ...
 * `utf8_path` stays the caller's; `completed` may be NULL.
 */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_finish(const char* utf8_path,
                                                            int32_t* completed);
#endif

/*
 * The words of the last failure that a function of this library returned on the calling thread:
 * what was refused, with its value and what is allowed ("quality 101: 0 to 100"; "time 3.2 s is
 * not after the last frame's 3.3 s"), or what the system said about the file ("cannot create
 * /proc/x.mp4: the folder /proc exists but takes no new files"). Where the library knows no more
 * than the code (on Windows, most failures of Media Foundation), they are the code's advice, as
 * framewriter_result_name gives it.
 *
 * Every call of InitMFSink, AddFrame, CloseStream, framewriter_settings_default,
 * framewriter_open, framewriter_add, framewriter_close and framewriter_finish sets them as it
 * returns: a failure to the words of that failure, a success to "" (cleared).
 * framewriter_result_name, framewriter_result_code_at and this function leave them as they are, so
 * that a host may look the code's name up first. So, on the thread that got the result,
 *
 *     int32_t hr = framewriter_open(path, &settings, &recording);
 *     if (hr != 0) fprintf(stderr, "%s\n", framewriter_last_failure());
 *
 * always prints the words of that failure. Each thread has words of its own: a failure on one
 * thread never changes another's.
 *
 * Never NULL. The string is the library's, UTF-8, at most 1023 bytes; it stays valid and
 * unchanged until the calling thread's next call of one of the functions above (or its end):
 * copy it to keep it longer.
 */
FRAMEWRITER_API const char* FRAMEWRITER_CALL framewriter_last_failure(void);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEWRITER_H */
