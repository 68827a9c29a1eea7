// UTF-8 file names to UTF-16.
#include "exports/Utf8Name.h"

#include "common/FailureWords.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace {

// The code point of the sequence at `text` and its length in bytes, or length 0 when it is not
// valid UTF-8.
struct Decoded {
    std::uint32_t codePoint;
    int length;
};

Decoded DecodeOne(const unsigned char* text) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return {lead, 1};
    int length = 0;
    std::uint32_t codePoint = 0;
    std::uint32_t smallest = 0;  // below it the form is overlong
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
    } else {
        return {0, 0};
    }
    for (int i = 1; i < length; ++i) {
        // A NUL ends the name inside the sequence: it is cut, and never read past.
        if ((text[i] & 0xC0) != 0x80) return {0, 0};
        codePoint = codePoint << 6 | (text[i] & 0x3Fu);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest || surrogate || codePoint > 0x10FFFF) return {0, 0};
    return {codePoint, length};
}

}  // namespace

HRESULT Utf8NameToUtf16(const char* name, std::unique_ptr<WCHAR[]>* pUtf16) {
    pUtf16->reset();
    if (name == nullptr || name[0] == '\0') {
        failure_words::Set(E_INVALIDARG, "the file name is empty");
        return E_INVALIDARG;
    }

    // Checked and counted first, then converted into a name of that length. (No standard
    // string here: its out-of-line members would be exported from the library.)
    std::size_t units = 0;
    for (const unsigned char* text = reinterpret_cast<const unsigned char*>(name); *text != 0;) {
        const Decoded decoded = DecodeOne(text);
        if (decoded.length == 0) {
            failure_words::Set(E_INVALIDARG,
                               "the file name is not valid UTF-8 at byte offset %llu (0x%02X)",
                               static_cast<unsigned long long>(
                                   text - reinterpret_cast<const unsigned char*>(name)),
                               static_cast<unsigned>(*text));
            return E_INVALIDARG;
        }
        text += decoded.length;
        units += decoded.codePoint < 0x10000 ? 1 : 2;
    }
    std::unique_ptr<WCHAR[]> utf16(new (std::nothrow) WCHAR[units + 1]);
    if (utf16 == nullptr) return E_OUTOFMEMORY;

    std::size_t used = 0;
    for (const unsigned char* text = reinterpret_cast<const unsigned char*>(name); *text != 0;) {
        const Decoded decoded = DecodeOne(text);
        text += decoded.length;
        if (decoded.codePoint < 0x10000) {
            utf16[used++] = static_cast<WCHAR>(decoded.codePoint);
        } else {
            const std::uint32_t offset = decoded.codePoint - 0x10000;
            utf16[used++] = static_cast<WCHAR>(0xD800 + (offset >> 10));
            utf16[used++] = static_cast<WCHAR>(0xDC00 + (offset & 0x3FF));
        }
    }
    utf16[used] = 0;
    *pUtf16 = std::move(utf16);
    return S_OK;
}
