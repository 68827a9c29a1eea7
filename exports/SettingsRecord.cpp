// Reading and filling the caller's settings record by its size.
#include "exports/SettingsRecord.h"

#include "common/FailureWords.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The record's fields, in order: where each lies in the record.
struct Field {
    std::size_t offset;
    std::size_t bytes;
};

#define FRAMEWRITER_FIELD(name) \
    Field { offsetof(framewriter_settings, name), sizeof(framewriter_settings::name) }

const Field kFields[] = {
    FRAMEWRITER_FIELD(size),
    FRAMEWRITER_FIELD(width),
    FRAMEWRITER_FIELD(height),
    FRAMEWRITER_FIELD(frame_rate_numerator),
    FRAMEWRITER_FIELD(frame_rate_denominator),
    FRAMEWRITER_FIELD(rate_control),
    FRAMEWRITER_FIELD(bit_rate),
    FRAMEWRITER_FIELD(quality),
    FRAMEWRITER_FIELD(key_frame_interval),
    FRAMEWRITER_FIELD(pixel_layout),
    FRAMEWRITER_FIELD(row_stride),
    FRAMEWRITER_FIELD(row_order),
    FRAMEWRITER_FIELD(codec),
    FRAMEWRITER_FIELD(chroma),
    FRAMEWRITER_FIELD(lossless),
    FRAMEWRITER_FIELD(speed),
};

#undef FRAMEWRITER_FIELD

// No record is larger: a size beyond it is no record's (an uninitialised size field).
constexpr std::size_t kLargestRecordBytes = 4096;

// Whether the record's size field can be a record's; else E_INVALIDARG, with the words.
bool SizeIsARecords(std::size_t givenBytes) {
    if (givenBytes >= sizeof(framewriter_settings::size) && givenBytes <= kLargestRecordBytes)
        return true;
    failure_words::Set(
        E_INVALIDARG,
        "settings size %llu: %llu to %llu bytes (sizeof(framewriter_settings) is %llu); set "
        "settings.size = sizeof settings, then call framewriter_settings_default",
        static_cast<unsigned long long>(givenBytes),
        static_cast<unsigned long long>(sizeof(framewriter_settings::size)),
        static_cast<unsigned long long>(kLargestRecordBytes),
        static_cast<unsigned long long>(sizeof(framewriter_settings)));
    return false;
}

// The record of the defaults, with this library's size.
framewriter_settings DefaultRecord() {
    const RecordingSettings defaults;
    framewriter_settings record = {};
    record.size = sizeof record;
    record.width = defaults.width;
    record.height = defaults.height;
    record.frame_rate_numerator = defaults.rateNumerator;
    record.frame_rate_denominator = defaults.rateDenominator;
    record.rate_control = FRAMEWRITER_RATE_CONTROL_BIT_RATE;
    record.bit_rate = defaults.averageBitRate;
    record.quality = defaults.quality;
    record.key_frame_interval = defaults.keyFrameInterval;
    record.pixel_layout = static_cast<std::int32_t>(defaults.pixelLayout);
    record.row_stride = defaults.rowStride;
    record.row_order = defaults.bottomUp ? FRAMEWRITER_ROWS_BOTTOM_UP : FRAMEWRITER_ROWS_TOP_DOWN;
    record.codec = static_cast<std::int32_t>(defaults.codec);
    record.chroma = static_cast<std::int32_t>(defaults.chroma);
    record.lossless = defaults.lossless;
    record.speed = defaults.speed;
    return record;
}

// Copies from `from` to `to` each field that lies wholly within `knownBytes`.
void CopyKnownFields(const framewriter_settings& from, framewriter_settings* to,
                     std::size_t knownBytes) {
    for (const Field& field : kFields) {
        if (field.offset + field.bytes > knownBytes) break;
        std::memcpy(reinterpret_cast<char*>(to) + field.offset,
                    reinterpret_cast<const char*>(&from) + field.offset, field.bytes);
    }
}

}  // namespace

HRESULT FillDefaultSettings(framewriter_settings* record) {
    if (record == nullptr) {
        failure_words::Set(E_POINTER, "framewriter_settings_default: settings is NULL");
        return E_POINTER;
    }
    const std::size_t givenBytes = record->size;
    if (!SizeIsARecords(givenBytes)) return E_INVALIDARG;
    // The caller's size stays: only the fields after it are written.
    framewriter_settings defaults = DefaultRecord();
    defaults.size = record->size;
    CopyKnownFields(defaults, record, givenBytes);
    // The fields of a newer record that this library does not know get zero, their default.
    if (givenBytes > sizeof(framewriter_settings)) {
        std::memset(reinterpret_cast<unsigned char*>(record) + sizeof(framewriter_settings), 0,
                    givenBytes - sizeof(framewriter_settings));
    }
    return S_OK;
}

HRESULT ReadSettingsRecord(const framewriter_settings* record, RecordingSettings* pSettings) {
    if (record == nullptr) return E_POINTER;
    const std::size_t givenBytes = record->size;
    if (!SizeIsARecords(givenBytes)) return E_INVALIDARG;
    // A newer caller's fields that this library does not have: only their defaults (zero) can
    // be honoured.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
    for (std::size_t offset = sizeof(framewriter_settings); offset < givenBytes; ++offset) {
        if (bytes[offset] != 0) {
            failure_words::Set(
                E_INVALIDARG,
                "settings byte %llu is %u: this library knows the first %llu bytes of the record, "
                "and a field it does not know must be left at 0 (its default)",
                static_cast<unsigned long long>(offset), static_cast<unsigned>(bytes[offset]),
                static_cast<unsigned long long>(sizeof(framewriter_settings)));
            return E_INVALIDARG;
        }
    }

    framewriter_settings given = DefaultRecord();
    CopyKnownFields(*record, &given, givenBytes);
    RecordingSettings settings;
    settings.width = given.width;
    settings.height = given.height;
    settings.rateNumerator = given.frame_rate_numerator;
    settings.rateDenominator = given.frame_rate_denominator;
    // The header's values are the writer's; values out of range pass through as they are, for
    // the writer's check to refuse.
    settings.rateControl = static_cast<RateControl>(given.rate_control);
    settings.averageBitRate = given.bit_rate;
    settings.quality = given.quality;
    settings.keyFrameInterval = given.key_frame_interval;
    // The header's values are the layouts' own numbers.
    settings.pixelLayout = static_cast<PixelLayout>(given.pixel_layout);
    settings.rowStride = given.row_stride;
    if (given.row_order != FRAMEWRITER_ROWS_BOTTOM_UP &&
        given.row_order != FRAMEWRITER_ROWS_TOP_DOWN) {
        failure_words::Set(
            E_INVALIDARG,
            "row_order %d: 0 (FRAMEWRITER_ROWS_BOTTOM_UP) or 1 (FRAMEWRITER_ROWS_TOP_DOWN)",
            static_cast<int>(given.row_order));
        return E_INVALIDARG;
    }
    settings.bottomUp = given.row_order == FRAMEWRITER_ROWS_BOTTOM_UP;
    // As given: RecordingSettings::CheckStream refuses the values out of range.
    settings.codec = static_cast<Codec>(given.codec);
    settings.chroma = static_cast<Chroma>(given.chroma);
    settings.lossless = given.lossless;
    settings.speed = given.speed;
    *pSettings = settings;
    return S_OK;
}
