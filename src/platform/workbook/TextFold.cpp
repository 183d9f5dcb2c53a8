/*
 * Folds UTF-8 text into code points without case differences, and compares two texts by the
 * result. CaseFolded takes one code point at a time from NextCodePoint and maps it under the
 * locale that CaseLocale opens on first use and keeps for later calls. Bytes that do not decode
 * skip the mapping.
 */
#include "platform/workbook/TextFold.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>

namespace velmora::workbook {

namespace {

// The case rules, read once: the user's locale where it knows Unicode, else C.UTF-8.
locale_t CaseLocale() {
    static const locale_t locale = [] {
        locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (user != static_cast<locale_t>(0)) {
            const char* codeset = nl_langinfo_l(CODESET, user);
            if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) {
                return user;
            }
            freelocale(user);
        }
        // Where C.UTF-8 cannot be opened either, the C locale still folds the ASCII letters.
        locale_t fallback = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return fallback != static_cast<locale_t>(0)
                   ? fallback
                   : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

// Decodes one UTF-8 sequence at text[i]; a byte that starts none stands for itself,
// moved out of the range of characters so that it never equals one.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    }
    // The length is still 0 for a stray continuation byte, C0, C1 and F5 to FF; the second test
    // catches a sequence cut short by the end of the text.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0x110000 + lead;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            // Only the lead is passed over, so the byte that broke the sequence is decoded afresh:
            // E2 41 42 gives 0x1100E2, then A and B.
            ++i;
            return 0x110000 + lead;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Two-byte forms need no test, as the lowest lead, C2, already gives 0x80.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0x110000 + lead;
    }
    i += length;
    return cp;
}

} // namespace

std::u32string CaseFolded(std::string_view utf8) {
    const locale_t locale = CaseLocale();
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = NextCodePoint(utf8, i);
        if (cp > 0x10FFFF) {
            out += cp;
            continue;
        }
        const auto wide = static_cast<wint_t>(cp);
        // Going through upper case joins letters that share a capital: in a Unicode locale ς and σ
        // both become Σ, then σ.
        out += static_cast<char32_t>(towlower_l(towupper_l(wide, locale), locale));
    }
    return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    return CaseFolded(a) == CaseFolded(b);
}

} // namespace velmora::workbook
