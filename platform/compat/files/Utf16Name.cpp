// UTF-16 names to UTF-8 paths.
#include "platform/compat/files/Utf16Name.h"

#include "common/FailureWords.h"

#include <cstdint>
#include <new>

namespace compat {

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Each branch puts the length mark and the top bits in the first byte, then six bits in each
// following byte. 0x20AC takes the three-byte branch and gives E2 82 AC. The caller must not pass
// a surrogate, as it would be encoded like any other value here.
void AppendUtf8(std::uint32_t codePoint, std::string* pUtf8) {
    if (codePoint < 0x80) {
        pUtf8->push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        pUtf8->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        pUtf8->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        pUtf8->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        pUtf8->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        pUtf8->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        pUtf8->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        pUtf8->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        pUtf8->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        pUtf8->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

HRESULT Utf16NameToUtf8(LPCWSTR name, std::string* pUtf8) {
    // Cleared before the checks, so that a refused name leaves no earlier path behind.
    pUtf8->clear();
    if (name == nullptr || name[0] == 0) {
        failure_words::Set(E_INVALIDARG, "the file name is %s", name == nullptr ? "NULL" : "empty");
        return E_INVALIDARG;
    }
    try {
        for (const WCHAR* unit = name; *unit != 0; ++unit) {
            std::uint32_t codePoint = *unit;
            if (IsHighSurrogate(*unit)) {
                // Reading unit[1] stays within the name: *unit is not the terminator, so the next
                // unit is at worst the terminator, which is no low surrogate and is refused here.
                if (!IsLowSurrogate(unit[1])) {
                    failure_words::Set(
                        E_INVALIDARG,
                        "the file name is not valid UTF-16: unit %llu (0x%04X) begins a pair "
                        "that does not go on",
                        static_cast<unsigned long long>(unit - name), static_cast<unsigned>(*unit));
                    pUtf8->clear();
                    return E_INVALIDARG;
                }
                // Each half carries ten bits, the high half on top. D83D DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600.
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (unit[1] - 0xDC00);
                // Steps over the low half; otherwise the next round would refuse it as a pair that
                // did not begin.
                ++unit;
            } else if (IsLowSurrogate(*unit)) {
                failure_words::Set(
                    E_INVALIDARG,
                    "the file name is not valid UTF-16: unit %llu (0x%04X) ends a pair that did "
                    "not begin",
                    static_cast<unsigned long long>(unit - name), static_cast<unsigned>(*unit));
                pUtf8->clear();
                return E_INVALIDARG;
            }
            AppendUtf8(codePoint, pUtf8);
        }
    } catch (const std::bad_alloc&) {
        // Appending may have run out of memory midway, and a partial path could name another file.
        pUtf8->clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace compat
