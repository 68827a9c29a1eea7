// Media types: typed attribute storage.
#include "platform/MediaPlatform.h"
#include "tests/support/ResultText.h"
#include "tests/support/StartedPlatform.h"

#include <gtest/gtest.h>

namespace compattest {

using namespace testsupport;

namespace {

// The two keys agree in all but their final byte, so a comparison that stops short would treat
// them as one.
constexpr GUID kKey = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kOtherKey = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

class MediaTypeTest : public StartedPlatform {
protected:
    // The base set-up runs before the media type is created. Each test gets its own fixture
    // object, and so starts with a new type that holds none of another test's values.
    void SetUp() override {
        StartedPlatform::SetUp();
        ASSERT_EQ(Hex(MFCreateMediaType(type.Out())), Hex(S_OK));
    }
    Held<IMFMediaType> type;
};

TEST_F(MediaTypeTest, EachTypeReadsBackItsValue) {
    ASSERT_EQ(type->SetUINT32(MF_MT_AVG_BITRATE, 800000), S_OK);
    // The frame size packs width in the high 32 bits and height in the low: 0x280 is 640 and 0x168
    // is 360. Losing either half would change the value.
    ASSERT_EQ(type->SetUINT64(MF_MT_FRAME_SIZE, 0x0000028000000168ull), S_OK);
    ASSERT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), S_OK);

    UINT32 bitRate = 0;
    UINT64 frameSize = 0;
    GUID subtype = {};
    EXPECT_EQ(type->GetUINT32(MF_MT_AVG_BITRATE, &bitRate), S_OK);
    EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &frameSize), S_OK);
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(bitRate, 800000u);
    EXPECT_EQ(frameSize, 0x0000028000000168ull) << "all 64 bits kept";
    EXPECT_TRUE(subtype == MFVideoFormat_H264);
}

TEST_F(MediaTypeTest, KeysDifferingInTheirLastByteAreDistinct) {
    ASSERT_EQ(type->SetUINT32(kKey, 1), S_OK);
    ASSERT_EQ(type->SetUINT32(kOtherKey, 2), S_OK);
    UINT32 value = 0;
    // Read after the other key was set to 2; had the keys been confused, this would give 2.
    EXPECT_EQ(type->GetUINT32(kKey, &value), S_OK);
    EXPECT_EQ(value, 1u);
}

TEST_F(MediaTypeTest, SettingAgainReplacesValueAndType) {
    ASSERT_EQ(type->SetUINT32(kKey, 7), S_OK);
    ASSERT_EQ(type->SetUINT32(kKey, 9), S_OK);
    UINT32 number = 0;
    EXPECT_EQ(type->GetUINT32(kKey, &number), S_OK);
    EXPECT_EQ(number, 9u);

    // A key holds one value of one type: storing a GUID drops the number, so reading it as a
    // UINT32 now fails.
    ASSERT_EQ(type->SetGUID(kKey, MFMediaType_Video), S_OK);
    EXPECT_EQ(Hex(type->GetUINT32(kKey, &number)), Hex(MF_E_INVALIDTYPE));
    GUID guid = {};
    EXPECT_EQ(type->GetGUID(kKey, &guid), S_OK);
    EXPECT_TRUE(guid == MFMediaType_Video);
}

TEST_F(MediaTypeTest, MissingAndMistypedKeysLeaveTheValueUntouched) {
    ASSERT_EQ(type->SetUINT32(kKey, 5), S_OK);
    // The three outputs start with recognisable values, checked after all the failed reads below.
    UINT32 number = 1234;
    UINT64 wide = 5678;
    GUID guid = MFVideoFormat_RGB32;

    EXPECT_EQ(Hex(type->GetUINT32(kOtherKey, &number)), Hex(MF_E_ATTRIBUTENOTFOUND));
    EXPECT_EQ(Hex(type->GetUINT64(kOtherKey, &wide)), Hex(MF_E_ATTRIBUTENOTFOUND));
    EXPECT_EQ(Hex(type->GetGUID(kOtherKey, &guid)), Hex(MF_E_ATTRIBUTENOTFOUND));
    // A UINT32 is not widened to a UINT64.
    EXPECT_EQ(Hex(type->GetUINT64(kKey, &wide)), Hex(MF_E_INVALIDTYPE));
    EXPECT_EQ(Hex(type->GetGUID(kKey, &guid)), Hex(MF_E_INVALIDTYPE));
    EXPECT_EQ(number, 1234u);
    EXPECT_EQ(wide, 5678u);
    EXPECT_TRUE(guid == MFVideoFormat_RGB32);

    // The key exists and has the right type, so the null output pointer is the sole reason for
    // refusal.
    EXPECT_EQ(Hex(type->GetUINT32(kKey, nullptr)), Hex(E_POINTER));
}

TEST_F(MediaTypeTest, ReferencesAreCounted) {
    // The fixture holds the first reference; the added one must be given back, leaving the
    // fixture's own.
    EXPECT_EQ(type->AddRef(), 2u);
    EXPECT_EQ(type->Release(), 1u);
}

}  // namespace
}  // namespace compattest
