// libx264's choices: names both ways, the library's own, the sweep's candidates.
#include "bench/settings/EncoderChoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct NameCase {
    const char* name;
    const char* preset;
    const char* parameters;
    int bFrames;
};

class EncoderChoiceNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EncoderChoiceNameTest, ParsesAndNamesTheSameWay) {
    const NameCase& c = GetParam();
    bench::EncoderChoice choice;
    ASSERT_TRUE(bench::EncoderChoiceFromName(c.name, choice));
    EXPECT_EQ(c.preset, choice.preset);
    EXPECT_EQ(c.parameters, choice.parameters);
    EXPECT_EQ(c.bFrames, choice.bFrames);
    EXPECT_EQ(c.name, choice.Name());
}

INSTANTIATE_TEST_SUITE_P(
    Names, EncoderChoiceNameTest,
    testing::Values(NameCase{"veryfast", "veryfast", "", bench::EncoderChoice::kPresetBFrames},
                    NameCase{"veryfast/no-b", "veryfast", "", 0},
                    NameCase{"superfast/sync-lookahead=12:b-adapt=0", "superfast",
                             "sync-lookahead=12:b-adapt=0", bench::EncoderChoice::kPresetBFrames},
                    NameCase{"faster/threads=4/no-b", "faster", "threads=4", 0},
                    NameCase{"superfast/mbtree=1/b2", "superfast", "mbtree=1", 2},
                    NameCase{"superfast/b16", "superfast", "", 16}),
    [](const testing::TestParamInfo<NameCase>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST(EncoderChoice, RefusesWhatIsNeitherPresetParametersNorBFrames) {
    bench::EncoderChoice choice;
    for (const char* name : {"", "/no-b", "veryfast/fast", "veryfast/a=1/b=2", "veryfast/no-b/x",
                             "veryfast/b0", "veryfast/b17", "veryfast/b", "veryfast/b1x",
                             "veryfast/b2/no-b", "veryfast/no-b/b2", "veryfast/b2/b3"}) {
        EXPECT_FALSE(bench::EncoderChoiceFromName(name, choice)) << name;
    }
}

TEST(SweepCandidates, HoldVeryfastAndTheLibrarysSettingsWithAndWithoutBFrames) {
    const std::vector<bench::EncoderChoice> candidates = bench::SweepCandidates();
    auto has = [&](const bench::EncoderChoice& choice) {
        return std::count(candidates.begin(), candidates.end(), choice) == 1;
    };
    EXPECT_TRUE(has(bench::VeryfastChoice()));
    EXPECT_TRUE(has(bench::WithoutBFrames(bench::VeryfastChoice())));
    for (const bench::EncoderChoice& library : bench::LibraryChoices()) {
        EXPECT_TRUE(has(library)) << library.Name();
        EXPECT_TRUE(has(bench::WithoutBFrames(library))) << library.Name();
    }
}

TEST(LibraryChoice, ChangesAtTheLargePictureSizeWhateverTheOrientation) {
    const std::vector<bench::EncoderChoice> choices = bench::LibraryChoices();
    ASSERT_EQ(2u, choices.size());
    EXPECT_EQ(choices[0], bench::LibraryChoice(1280, 720));
    EXPECT_EQ(choices[0], bench::LibraryChoice(1918, 1080));
    EXPECT_EQ(choices[1], bench::LibraryChoice(1920, 1080));
    EXPECT_EQ(choices[1], bench::LibraryChoice(1080, 1920));
    EXPECT_EQ(choices[1], bench::LibraryChoice(3840, 2160));
}

}  // namespace
