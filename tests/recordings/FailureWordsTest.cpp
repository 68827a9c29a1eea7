// The words of the last failure (framewriter_last_failure) through the library on the Linux
// platform: each refusal names the field or argument, its value and what is allowed; a success
// clears them; each thread reads its own; the code's advice stays as it was.
#include "include/framewriter.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace compattest {

using namespace testsupport;

namespace {

// The casts give the signed values that the C interface returns; all of these are negative, while
// success is 0.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
constexpr std::int32_t kPointer = static_cast<std::int32_t>(0x80004003u);
constexpr std::int32_t kHandle = static_cast<std::int32_t>(0x80070006u);
constexpr std::int32_t kPathNotFound = static_cast<std::int32_t>(0x80070003u);
constexpr std::int32_t kInvalidMediaType = static_cast<std::int32_t>(0xC00D36B4u);
constexpr std::int32_t kNoContainer = static_cast<std::int32_t>(0xC00D36C4u);
constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0xC00D36B6u);
// HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME): a name that leads through a loop of links.
constexpr std::int32_t kCantResolveName = static_cast<std::int32_t>(0x80070781u);

// A refused call's result and the words read right after it, on the same thread.
struct Refused {
    // Both parts are kept together because a later call on the same thread may replace or clear
    // the words. They are copied into a std::string for that reason.
    std::int32_t result;
    std::string words;
};

// The refused call is written as the argument, so it has finished before the body asks for its
// words, and no other library call can slip in between.
Refused Read(std::int32_t result) { return {result, framewriter_last_failure()}; }

// Starts from settings that open successfully, 64 x 48 at 30 frames per second, and lets the
// caller spoil one part, so that a refusal can be traced to that change.
framewriter_settings Changed(const std::function<void(framewriter_settings&)>& change) {
    framewriter_settings settings = SettingsOf(64, 48, 30);
    change(settings);
    return settings;
}

// Opens a recording of `settings` into `path`, reads the words, and closes it if it opened.
Refused Open(const std::string& path, const framewriter_settings& settings) {
    // Starts as null, so the close below has a defined value to work with even if the open fails
    // without setting it.
    framewriter_recording* recording = nullptr;
    const Refused refused = Read(framewriter_open(path.c_str(), &settings, &recording));
    // Comes after the words were copied, because this call may set or clear them itself. Its own
    // result does not matter here.
    framewriter_close(recording);
    return refused;
}

// Two symbolic links in `folder`, each to the other.
void MakeLoopOfLinks(const ScratchFolder& folder, const std::string& one,
                     const std::string& other) {
    // The targets are bare names, which a symbolic link resolves from the folder it lies in. The
    // first link points at a name that does not exist yet, which symlink() allows; the second
    // closes the loop.
    EXPECT_EQ(symlink(other.c_str(), folder.File(one).c_str()), 0);
    EXPECT_EQ(symlink(one.c_str(), folder.File(other).c_str()), 0);
}

// The refusal under test needs an open recording that already has a frame, so it cannot go through
// Open(). Times are in units of 100 ns: 33000000 is 3.3 s, then 32000000 is 3.2 s.
Refused TimeGoingBackwards(const ScratchFolder& folder) {
    const framewriter_settings settings = SettingsOf(64, 48, 30);
    framewriter_recording* recording = nullptr;
    std::int32_t result =
        framewriter_open(folder.File("backwards.mp4").c_str(), &settings, &recording);
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 0x80);
    if (result == 0) result = framewriter_add(recording, frame.data(), 33000000);  // 3.3 s
    // If a step of the preparation failed, its own result and words are returned in place of the
    // late frame's, so the test fails with the real cause in its message.
    const Refused refused =
        Read(result == 0 ? framewriter_add(recording, frame.data(), 32000000) : result);
    framewriter_close(recording);
    return refused;
}

// Closes one recording twice. The second call gets a handle that was valid once, which the library
// must tell from one it never gave out.
Refused SecondClose(const ScratchFolder& folder) {
    const framewriter_settings settings = SettingsOf(64, 48, 30);
    framewriter_recording* recording = nullptr;
    std::int32_t result = framewriter_open(folder.File("twice.mp4").c_str(), &settings, &recording);
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 0x80);
    // One frame is needed for the first close to succeed: closing an empty recording fails with
    // 0xC00D4A44.
    if (result == 0) result = framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME);
    if (result == 0) result = framewriter_close(recording);
    return Read(result == 0 ? framewriter_close(recording) : result);
}

// One refusal: the call that is refused (in a scratch folder), its code, and pieces the words
// must hold: the field or argument, the value given, and the rule.
struct RefusalCase {
    // Used as the last part of the test's name, so letters and digits only, and no two alike.
    const char* name;
    // Makes whatever links or recordings it needs in the folder it is given, performs the call and
    // returns result and words together.
    std::function<Refused(const ScratchFolder&)> refusedCall;
    std::int32_t expectedResult;
    // Fragments rather than a whole message, since many messages contain the path of a scratch
    // folder that is not known beforehand.
    std::vector<std::string> expectedPieces;
};

// Each row runs as a test of its own in a new folder, so rows do not depend on their order. To add
// one, spoil a single thing and list the pieces that name the field or argument, its value and the
// rule.
const RefusalCase kRefusalCases[] = {
    {"QualityAbove100",
     [](const ScratchFolder& folder) {
         return Open(folder.File("q.mp4"), Changed([](framewriter_settings& s) {
                         s.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
                         s.quality = 101;
                     }));
     },
     kInvalidArgument,
     {"quality 101: 0 to 100"}},
    {"PixelLayoutThatDoesNotExist",
     [](const ScratchFolder& folder) {
         return Open(folder.File("l.mp4"),
                     Changed([](framewriter_settings& s) { s.pixel_layout = 42; }));
     },
     kInvalidArgument,
     {"pixel_layout 42", "0 (FRAMEWRITER_PIXELS_BGRX) to 7 (FRAMEWRITER_PIXELS_NV12)"}},
    {"RowStrideShorterThanARow",
     [](const ScratchFolder& folder) {
         // A row of 64 pixels at four bytes each takes 256 bytes, so a stride of 100 would make
         // rows overlap.
         return Open(folder.File("s.mp4"),
                     Changed([](framewriter_settings& s) { s.row_stride = 100; }));
     },
     kInvalidArgument,
     {"row_stride 100", "at least a row's 256 bytes"}},
    {"RowOrderThatDoesNotExist",
     [](const ScratchFolder& folder) {
         return Open(folder.File("o.mp4"),
                     Changed([](framewriter_settings& s) { s.row_order = 7; }));
     },
     kInvalidArgument,
     {"row_order 7", "0 (FRAMEWRITER_ROWS_BOTTOM_UP) or 1 (FRAMEWRITER_ROWS_TOP_DOWN)"}},
    {"RateControlThatDoesNotExist",
     [](const ScratchFolder& folder) {
         return Open(folder.File("r.mp4"),
                     Changed([](framewriter_settings& s) { s.rate_control = 9; }));
     },
     kInvalidArgument,
     {"rate_control 9", "0 (FRAMEWRITER_RATE_CONTROL_BIT_RATE) or 1"}},
    {"ZeroedSettingsRecord",
     [](const ScratchFolder& folder) {
         // Stands for a caller who cleared the record but skipped framewriter_settings_default.
         // The size field is then 0, and the words point to that function.
         framewriter_settings zeroed;
         std::memset(&zeroed, 0, sizeof zeroed);
         return Open(folder.File("z.mp4"), zeroed);
     },
     kInvalidArgument,
     {"settings size 0", "4 to 4096 bytes", "framewriter_settings_default"}},
    {"TimeGoingBackwards",
     TimeGoingBackwards,
     kInvalidArgument,
     {"time 3.2 s is not after the last frame's 3.3 s"}},
    {"SizeOfTooManyBlocks",
     [](const ScratchFolder& folder) {
         // The limit counts blocks of 16 x 16, with a partial block counted whole: 6000 / 16 = 375
         // across, 5940 / 16 = 371.25 and so 372 down, and 375 x 372 = 139500. That is just above
         // 139264, which is 512 x 272, the blocks of 8192x4352.
         return Open(folder.File("big.mp4"), Changed([](framewriter_settings& s) {
                         s.width = 6000;
                         s.height = 5940;
                     }));
     },
     kInvalidMediaType,
     {"6000x5940", "139500 blocks", "at most 8192x4352 or 139264 blocks of 16x16"}},
    {"OddWidth",
     [](const ScratchFolder& folder) {
         return Open(folder.File("odd.mp4"),
                     Changed([](framewriter_settings& s) { s.width = 641; }));
     },
     kInvalidMediaType,
     {"width 641", "even"}},
    {"RateAbove1000",
     [](const ScratchFolder& folder) {
         return Open(folder.File("fast.mp4"),
                     Changed([](framewriter_settings& s) { s.frame_rate_numerator = 1001; }));
     },
     kInvalidMediaType,
     {"frame rate 1001/1", "from 1/21600", "to 1000 frames per second"}},
    {"RateBelowAFrameInSixHours",
     [](const ScratchFolder& folder) {
         // One frame in 30000 s, beyond the slowest rate allowed of one in 21600 s, which is six
         // hours.
         return Open(folder.File("slow.mp4"), Changed([](framewriter_settings& s) {
                         s.frame_rate_numerator = 1;
                         s.frame_rate_denominator = 30000;
                     }));
     },
     kInvalidMediaType,
     {"frame rate 1/30000", "from 1/21600"}},
    {"ThreeFunctionsFpsOfZero",
     [](const ScratchFolder& folder) {
         // Read() has copied the words before CloseStream() runs, so the clean-up cannot alter
         // them. The UTF-16 name is a temporary that lasts until the call has returned.
         const Refused refused = Read(InitMFSink(64, 48, 0, Utf16(folder.File("fps.mp4")).c_str()));
         CloseStream();  // releases what the failed start-up acquired
         return refused;
     },
     kInvalidMediaType,
     {"fps 0"}},
    {"MissingFolder",
     [](const ScratchFolder& folder) {
         // The folder "missing" is not created beforehand, and the words must name it as well as
         // the file.
         return Open(folder.File("missing/clip.mp4"), SettingsOf(64, 48, 30));
     },
     kPathNotFound,
     {"missing/clip.mp4", "the folder", "missing does not exist"}},
    {"FolderThatTakesNoNewFiles",
     [](const ScratchFolder&) { return Open("/proc/x.mp4", SettingsOf(64, 48, 30)); },
     kPathNotFound,
     {"/proc/x.mp4", "the folder /proc exists but takes no new files"}},
    // A name that leads through a loop of symbolic links, as the file or as a folder on the way.
    {"NameThroughALoopOfLinks",
     [](const ScratchFolder& folder) {
         // The file name itself is one of the links, so the loop is met at the last step of the
         // path.
         MakeLoopOfLinks(folder, "a.mp4", "b.mp4");
         return Open(folder.File("a.mp4"), SettingsOf(64, 48, 30));
     },
     kCantResolveName,
     {"a.mp4", "too many symbolic links"}},
    {"FolderThroughALoopOfLinks",
     [](const ScratchFolder& folder) {
         // Here the loop is in a folder on the way to the file, and the words must say that the
         // folder is at fault.
         MakeLoopOfLinks(folder, "here", "there");
         return Open(folder.File("here/clip.mp4"), SettingsOf(64, 48, 30));
     },
     kCantResolveName,
     {"here/clip.mp4", "the folder", "too many symbolic links"}},
    {"FinishThroughALoopOfLinks",
     [](const ScratchFolder& folder) {
         MakeLoopOfLinks(folder, "a.mkv", "b.mkv");
         return Read(framewriter_finish(folder.File("a.mkv").c_str(), nullptr));
     },
     kCantResolveName,
     {"a.mkv", "too many symbolic links"}},
    // A completion opens a file, never creates one, and says so.
    {"FinishThroughALoopedFolder",
     [](const ScratchFolder& folder) {
         MakeLoopOfLinks(folder, "here", "there");
         return Read(framewriter_finish(folder.File("here/a.mp4").c_str(), nullptr));
     },
     kCantResolveName,
     {"cannot open", "here/a.mp4", "the folder", "too many symbolic links"}},
    {"FinishInAMissingFolder",
     [](const ScratchFolder& folder) {
         return Read(framewriter_finish(folder.File("missing/a.mp4").c_str(), nullptr));
     },
     kPathNotFound,
     {"cannot open", "missing/a.mp4", "missing does not exist"}},
    {"ExtensionWithoutContainer",
     [](const ScratchFolder& folder) {
         return Open(folder.File("clip.xyz"), SettingsOf(64, 48, 30));
     },
     kNoContainer,
     {"clip.xyz", ".mp4, .mkv"}},
    // framewriter_finish names what it completes, which is not every container it records.
    {"FinishOfAnAvi",
     [](const ScratchFolder& folder) {
         // No such file was made: the name alone decides, so the code is the one for the container
         // and not one for a missing file.
         return Read(framewriter_finish(folder.File("killed.avi").c_str(), nullptr));
     },
     kNoContainer,
     {"killed.avi", "framewriter_finish completes .mp4, .m4v, .mov, .3gp, .3g2, .mkv and .webm",
      "a .ts needs nothing", "an .avi is not completed"}},
    {"FinishOfAnFlv",
     [](const ScratchFolder& folder) {
         // The capital letters are deliberate: the extension is matched without regard to case,
         // while the message repeats the name as it was given.
         return Read(framewriter_finish(folder.File("killed.FLV").c_str(), nullptr));
     },
     kNoContainer,
     {"killed.FLV", "framewriter_finish completes .mp4, .m4v, .mov, .3gp, .3g2, .mkv and .webm",
      "an .flv is not completed"}},
    {"FinishOfANameOfNoContainer",
     [](const ScratchFolder& folder) {
         // What counts is the last extension, .part, not the .mp4 before it.
         return Read(framewriter_finish(folder.File("clip.mp4.part").c_str(), nullptr));
     },
     kNoContainer,
     {"clip.mp4.part",
      "framewriter_finish completes .mp4, .m4v, .mov, .3gp, .3g2, .mkv and .webm"}},
    {"SecondClose", SecondClose, kHandle, {"framewriter_close", "was closed already"}},
    {"HandleNeverOpened",
     [](const ScratchFolder&) {
         // An invented address. The library has to recognise it as unknown without reading through
         // it, since touching 0x1234 would crash the test. The empty string is no real frame
         // either; the handle is refused first.
         return Read(framewriter_add(reinterpret_cast<framewriter_recording*>(0x1234), "",
                                     FRAMEWRITER_NO_TIME));
     },
     kHandle,
     {"framewriter_add", "0x1234", "never opened"}},
    {"NullSettings",
     [](const ScratchFolder& folder) {
         framewriter_recording* recording = nullptr;
         return Read(framewriter_open(folder.File("n.mp4").c_str(), nullptr, &recording));
     },
     kPointer,
     {"framewriter_open", "settings is NULL"}},
    {"NameNotUtf8",
     [](const ScratchFolder& folder) {
         // The byte 0xFF cannot occur anywhere in valid UTF-8. The dot after it also ends the hex
         // escape in the literal.
         return Open(folder.File("bad\xff.mp4"), SettingsOf(64, 48, 30));
     },
     kInvalidArgument,
     {"not valid UTF-8", "0xFF"}},
    {"AddFrameWithoutARecording",
     [](const ScratchFolder&) {
         const std::uint32_t pixel = 0;
         CloseStream();  // none left open by another test
         // A single pixel is enough, because with no recording open the call must be refused
         // before any frame data is read.
         return Read(AddFrame(&pixel));
     },
     kNotInitialized,
     {"AddFrame", "no recording is open"}},
};

class FailureWordsOfARefusal : public ::testing::TestWithParam<RefusalCase> {};

// Runs the row's call in a new folder and compares the code first, then searches the words for
// each piece. Code and words are judged separately, as a right code may come with words that help
// nobody.
TEST_P(FailureWordsOfARefusal, NameTheFieldTheValueAndTheRule) {
    const RefusalCase& refusal = GetParam();
    ScratchFolder folder;
    const Refused refused = refusal.refusedCall(folder);
    // Stops here on a wrong code and prints the words, which tell what was refused instead; the
    // pieces would not fit another failure anyway.
    ASSERT_EQ(Hex(refused.result), Hex(refusal.expectedResult)) << refused.words;
    for (const std::string& piece : refusal.expectedPieces) {
        EXPECT_NE(refused.words.find(piece), std::string::npos)
            << "'" << piece << "' is not in: " << refused.words;
    }
    // The words are more than the code's advice, which says nothing of the value given.
    const char* advice = nullptr;
    ASSERT_EQ(framewriter_result_name(refused.result, nullptr, &advice), 0);
    // Compares text, not addresses, since one side is a std::string. Equality would mean that the
    // library fell back on the general advice for the code.
    EXPECT_NE(refused.words, advice);
}

INSTANTIATE_TEST_SUITE_P(Refusals, FailureWordsOfARefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return info.param.name;
                         });

TEST(FailureWords, AreEmptyOnAThreadThatHadNoFailureAndClearedBySuccess) {
    // Filled with a text the library would not return, so an empty string afterwards proves that
    // the thread did read.
    std::string fresh = "not read";
    // Joined within the same statement, so the string is written before the main thread looks at
    // it.
    std::thread([&] { fresh = framewriter_last_failure(); }).join();
    EXPECT_EQ(fresh, "");

    framewriter_settings settings = Changed([](framewriter_settings& s) { s.quality = 101; });
    framewriter_recording* recording = nullptr;
    // Two things are wrong here, the quality and the folder. The quality must win: the settings
    // are judged before the path is tried.
    ASSERT_EQ(Hex(framewriter_open("/nonexistent-folder/x.mp4", &settings, &recording)),
              Hex(kInvalidArgument));
    // Makes sure there are words to clear; without this the last expectation could pass on words
    // that were never set.
    ASSERT_NE(std::string(framewriter_last_failure()), "");
    // The record states its own size, which the library reads to know how much of it the caller
    // has.
    settings.size = sizeof settings;
    ASSERT_EQ(framewriter_settings_default(&settings), 0);
    EXPECT_STREQ(framewriter_last_failure(), "");
}

// A caller usually asks for a code's name just after a failure and may read the words later. The
// lookups must therefore leave them alone, unlike other successful calls.
TEST(FailureWords, StayWhileTheCodesNameIsLookedUp) {
    const framewriter_settings settings = Changed([](framewriter_settings& s) { s.quality = 101; });
    framewriter_recording* recording = nullptr;
    const std::int32_t result = framewriter_open("x.mp4", &settings, &recording);
    const std::string words = framewriter_last_failure();
    const char* name = nullptr;
    std::int32_t code = 0;
    ASSERT_EQ(framewriter_result_name(result, &name, nullptr), 0);
    ASSERT_EQ(framewriter_result_code_at(0, &code), 0);
    // Even a lookup that fails, for a code not in the table, must not put words of its own in
    // place of the earlier ones.
    EXPECT_NE(framewriter_result_name(0x12345678, &name, nullptr), 0);
    EXPECT_EQ(framewriter_last_failure(), words);
}

TEST(FailureWords, OfAFailureWithoutWordsOfItsOwnAreTheCodesAdvice) {
    // A quality refused first, then a failure that the library has no more words for than its
    // code: the words are that code's advice, never the earlier refusal's.
    ScratchFolder folder;
    framewriter_settings settings = Changed([](framewriter_settings& s) { s.quality = 101; });
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(folder.File("q.mp4").c_str(), &settings, &recording)),
              Hex(kInvalidArgument));
    // Back within 0 to 100, so the same record now opens. The refusal before it is there to leave
    // words behind that could wrongly turn up again.
    settings.quality = 55;
    ASSERT_EQ(Hex(framewriter_open(folder.File("empty.mp4").c_str(), &settings, &recording)),
              Hex(0));
    // Closing without a frame is the failure that has no words beyond its code.
    const Refused refused = Read(framewriter_close(recording));  // no frame
    const char* advice = nullptr;
    ASSERT_EQ(framewriter_result_name(refused.result, nullptr, &advice), 0);
    EXPECT_EQ(Hex(refused.result), "0xC00D4A44");
    EXPECT_EQ(refused.words, advice);
}

// AddFrame has no handle through which to learn of the failed start, so the words are where the
// caller finds the cause: the code says that nothing is open, the words give the start-up's own
// code.
TEST(FailureWords, OfAFrameAfterAFailedStartSayHowItFailed) {
    const std::uint32_t pixel = 0;
    ASSERT_EQ(Hex(InitMFSink(64, 48, 30, Utf16("/nonexistent-folder/x.mp4").c_str())),
              Hex(kPathNotFound));
    EXPECT_NE(std::string(framewriter_last_failure()).find("/nonexistent-folder does not exist"),
              std::string::npos)
        << framewriter_last_failure();
    const Refused refused = Read(AddFrame(&pixel));
    // After Read(), so that the words are safe, and before the expectations, so that the failed
    // start does not linger for later tests in the same process.
    CloseStream();
    EXPECT_EQ(Hex(refused.result), Hex(kNotInitialized));
    EXPECT_NE(refused.words.find("start-up failed with 0x80070003"), std::string::npos)
        << refused.words;
}

// Two threads refused differently at the same moment: each reads its own words, after the other
// thread's refusal has been made.
TEST(FailureWords, AreEachThreadsOwn) {
    std::mutex mutex;
    std::condition_variable changed;
    int refusedSoFar = 0;
    // Run by both threads. The refusal is made outside the lock so that the two can overlap; the
    // words are read after both refusals have happened.
    const auto refuseThenRead = [&](const framewriter_settings& settings, Refused* pRead) {
        framewriter_recording* recording = nullptr;
        const std::int32_t result = framewriter_open("never-made.mp4", &settings, &recording);
        std::unique_lock<std::mutex> lock(mutex);
        ++refusedSoFar;
        changed.notify_all();
        // Whichever thread comes first counts 1 and sleeps; the second counts 2 and wakes it.
        // Without this meeting point a thread could read its words before the other had failed,
        // and words shared between threads would go unnoticed.
        changed.wait(lock, [&] { return refusedSoFar == 2; });
        *pRead = Read(result);
    };
    Refused quality{};
    Refused layout{};
    // std::thread copies the settings into the new thread, so the temporary may go. The result is
    // passed as a pointer to a local, which stays valid because both threads are joined below.
    std::thread first(refuseThenRead, Changed([](framewriter_settings& s) { s.quality = 101; }),
                      &quality);
    std::thread second(refuseThenRead,
                       Changed([](framewriter_settings& s) { s.pixel_layout = 42; }), &layout);
    // Both joins must come before the expectations, which read what the threads wrote.
    first.join();
    second.join();
    EXPECT_EQ(quality.words, "quality 101: 0 to 100");
    EXPECT_NE(layout.words.find("pixel_layout 42"), std::string::npos) << layout.words;
}

// Pins the texts that go with the codes, whatever words single failures have gained: one in full,
// one short one, and a fragment of a third. A change to the advice has to be made here too.
TEST(ResultAdvice, StaysAsItWasAndSpeaksOfWindowsOnWindowsOnly) {
    const char* advice = nullptr;
    ASSERT_EQ(framewriter_result_name(kInvalidArgument, nullptr, &advice), 0);
    EXPECT_STREQ(
        advice,
        "An argument was refused: 4 x width x height must fit in 32 bits, the file name must be "
        "valid UTF-16, a frame rate's numerator and denominator in lowest terms at most "
        "2147483647, a bit rate from 1000 to 4294967295 bits per second, a row stride the colour "
        "converter can take, a frame must hold width x height pixels, and a frame's time must be "
        "one its container holds after the frame before (see the README's limits).");
    ASSERT_EQ(framewriter_result_name(kPathNotFound, nullptr, &advice), 0);
    EXPECT_STREQ(advice, "A folder of the output path does not exist: create it first.");
    ASSERT_EQ(framewriter_result_name(kInvalidMediaType, nullptr, &advice), 0);
    EXPECT_NE(std::string(advice).find("139264 blocks of 16 x 16"), std::string::npos) << advice;
    // Goes through the whole table by index until the call returns non-zero, so a code added later
    // is covered without a change here.
    for (std::int32_t index = 0, code = 0; framewriter_result_code_at(index, &code) == 0; ++index) {
        ASSERT_EQ(framewriter_result_name(code, nullptr, &advice), 0);
        EXPECT_EQ(std::string(advice).find("Windows"), std::string::npos)
            << Hex(code) << ": " << advice;
    }
}

}  // namespace

}  // namespace compattest
