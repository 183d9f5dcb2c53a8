// Texts of the run time: the system's text for a status code and UTF-16 <-> UTF-8.
#include "platform/com/Com.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora::com {

namespace {

// Removes trailing bytes of code 0x20 or below and full stops.
std::string TrimTrailing(std::string text) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 sequences, would
    // compare as negative and be stripped as if they were control characters.
    while (!text.empty() &&
           (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// Writes one code point in one to four bytes, the lead byte carrying the top bits and each further
// byte six more. For example, 0x20AC becomes E2 82 AC. It does not check its input: the caller
// must rule out surrogates and values above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Stands in for whatever cannot be decoded, in both directions, so that bad input never makes a
// conversion fail.
constexpr char32_t Replacement = 0xFFFD;

#ifndef _WIN32
// The system's texts of the common codes, as Windows gives them in English.
struct KnownText {
    HRESULT code;
    const char* text;
};
constexpr KnownText knownTexts[] = {
    {S_OK, "The operation completed successfully.\r\n"},
    {S_FALSE, "Incorrect function.\r\n"},
    {E_NOTIMPL, "Not implemented\r\n"},
    {E_NOINTERFACE, "No such interface supported\r\n"},
    {E_POINTER, "Invalid pointer\r\n"},
    {E_ABORT, "Operation aborted\r\n"},
    {E_FAIL, "Unspecified error\r\n"},
    {E_UNEXPECTED, "Catastrophic failure\r\n"},
    {E_ACCESSDENIED, "Access is denied.\r\n"},
    {E_HANDLE, "The handle is invalid.\r\n"},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {E_INVALIDARG, "The parameter is incorrect.\r\n"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)\r\n"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class\r\n"},
    {REGDB_E_CLASSNOTREG, "Class not registered\r\n"},
    {MK_E_UNAVAILABLE, "Operation unavailable\r\n"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called.\r\n"},
    {CO_E_OBJNOTREG, "Object is not registered\r\n"},
    {CO_E_SERVER_EXEC_FAILURE, "Server execution failed\r\n"},
    {RPC_E_SERVERFAULT, "The server threw an exception.\r\n"},
    {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients.\r\n"},
    {DISP_E_MEMBERNOTFOUND, "Member not found.\r\n"},
    {DISP_E_UNKNOWNNAME, "Unknown name.\r\n"},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found.\r\n"},
};
#endif

} // namespace

std::optional<std::string> SystemErrorText(HRESULT status) {
    std::string text;
#ifdef _WIN32
    // System messages in the default language; a text that does not fit 255 bytes (and its
    // terminator) makes FormatMessageA fail, so it counts as none.
    char buffer[256];
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, static_cast<DWORD>(status), 0, buffer, sizeof buffer, nullptr);
    // No text for the code is an ordinary outcome, which the caller sees as an empty optional.
    if (length == 0) {
        return std::nullopt;
    }
    // The text is in the ANSI code page; the program's texts are UTF-8.
    const int wide = MultiByteToWideChar(CP_ACP, 0, buffer, static_cast<int>(length), nullptr, 0);
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted or written.
    if (wide <= 0) {
        return std::nullopt;
    }
    std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, buffer, static_cast<int>(length), utf16.data(), wide);
    text = Utf8FromOle(utf16.data(), utf16.size());
#else
    // A code that is not in the table leaves the text empty, which the check below turns into no
    // result.
    for (const KnownText& known : knownTexts) {
        if (known.code == status) {
            text = known.text;
            break;
        }
    }
#endif
    // Drops the line end and full stop, so "The parameter is incorrect.\r\n" becomes "The
    // parameter is incorrect" and can be put inside a longer message.
    text = TrimTrailing(std::move(text));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::string Utf8FromOle(const OLECHAR* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t unit = static_cast<std::uint16_t>(text[i]);
        // A high surrogate is joined with the low one after it: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The bound on i keeps a high surrogate at the very end from
        // reading past the text.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            const char32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner becomes one replacement character, and the unit after it
        // is then read on its own.
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? Replacement : unit);
    }
    return out;
}

std::string Utf8FromBstr(BSTR text) {
    // A null BSTR reads as an empty string, the same as one of length zero.
    if (!text) {
        return {};
    }
    return Utf8FromOle(text, SysStringLen(text));
}

OleString OleFromUtf8(std::string_view text) {
    OleString out;
    // Enough for any input, since no sequence yields more units than it has bytes; four bytes give
    // at most two.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Lead bytes that match no branch below, namely 80 to C1 and F5 to FF, keep this value and
        // a count of 1, so each is replaced singly.
        char32_t c = Replacement;
        std::size_t count = 1;
        // The smallest code point that needs this many bytes. Anything lower is an overlong form:
        // E0 80 80 decodes to 0, below 0x800, and is refused.
        char32_t minimum = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            c = lead & 0x1F;
            count = 2;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            count = 3;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            count = 4;
            minimum = 0x10000;
        }
        if (count > 1) {
            std::size_t k = 1;
            // On leaving the loop, k is the number of bytes that belonged to the sequence, whether
            // it ended at a foreign byte or at the end of the text.
            for (; k < count && i + k < text.size(); ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    break;
                }
                c = (c << 6) | (next & 0x3F);
            }
            // In E2 82 41 the loop stops with k at 2, so the first two bytes become one
            // replacement and 41 is then read as a letter. Overlong forms, surrogates and values
            // above 0x10FFFF have k equal to count and are skipped whole.
            if (k < count || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                c = Replacement;
                count = k; // resume at the first byte that did not belong
            }
        }
        i += count;
        // Splits the 20 bits above 0x10000 into two units: 0x1F600 leaves 0xF600, whose upper part
        // 0x3D gives D83D and lower part 0x200 gives DE00.
        if (c >= 0x10000) {
            out += static_cast<OLECHAR>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<OLECHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<OLECHAR>(c);
        }
    }
    return out;
}

BSTR BstrFromUtf8(std::string_view text) {
    const OleString utf16 = OleFromUtf8(text);
    // The length is passed along, so zeros inside the text survive. The caller owns the result and
    // frees it with SysFreeString; it is null if the allocation fails.
    return SysAllocStringLen(utf16.data(), static_cast<UINT>(utf16.size()));
}

} // namespace velmora::com
