#include "sampling/NumberTexts.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace velmora {

namespace {

// Read on every conversion; relaxed is enough, the UI thread is its only writer.
std::atomic<char> currentSeparator{'.'};

// 10^0 to 10^27: 5^27 still fits a 64-bit significand, so these are exact.
constexpr long double kExactPowers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                        1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                        1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                        1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
constexpr int kLastExactPower = 27;
// The largest power of ten below the largest long double (about 1.19e4932).
constexpr int kLargestPower = 4932;
// Half a unit in the last place above the largest double: from here on, rounding to a double
// gives infinity.
constexpr long double kDoubleOverflowLimit = 0x1.fffffffffffff8p1023L;

constexpr std::uint64_t kTenTo17 = 100000000000000000ULL;
constexpr std::uint64_t kTenTo18 = 1000000000000000000ULL;

[[noreturn]] void FailInteger(std::string_view text) {
    throw EConvertError(FormatText(catalogue::InvalidInteger, {text}));
}

[[noreturn]] void FailFloat(std::string_view text) {
    throw EConvertError(FormatText(catalogue::InvalidFloat, {text}));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// value x 10^k at 64-bit significand. Powers up to 10^27 are exact, so there the result is
// rounded once; beyond, the power is the nearest long double to the true one.
long double ScaleByPowerOfTen(long double value, long long k) {
    if (value == 0 || k == 0)
        return value;
    if (k > 0) {
        while (k > kLargestPower && std::isfinite(value)) {
            value *= detail::PowerOfTen(kLargestPower);
            k -= kLargestPower;
        }
        return k > kLargestPower ? value : value * detail::PowerOfTen(static_cast<int>(k));
    }
    while (k < -kLargestPower && value != 0) {
        value /= detail::PowerOfTen(kLargestPower);
        k += kLargestPower;
    }
    return k < -kLargestPower ? value : value / detail::PowerOfTen(static_cast<int>(-k));
}

// ---- code page 936 -------------------------------------------------------------------------

// Length of the well-formed UTF-8 character at the start of text, or 0 when it is malformed.
std::size_t Utf8CharLength(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length;
    std::uint32_t code;
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

// How a text converts to code page 936.
enum class Ansi { Converted, Lacking, Unavailable };

#ifdef _WIN32

// The UTF-8 text's form in the system's ANSI code page, which Windows has: code page 936 where
// the program is meant to run.
Ansi ToCodePage936(std::string_view utf8, std::string& out) {
    wchar_t wide[8];
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                               static_cast<int>(utf8.size()), wide, 8);
    if (wideLength <= 0)
        return Ansi::Lacking;
    char bytes[16];
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes,
                                           sizeof bytes, nullptr, &usedDefault);
    if (length <= 0 || usedDefault)
        return Ansi::Lacking;
    out.assign(bytes, static_cast<std::size_t>(length));
    return Ansi::Converted;
}

#else

// The text's code page 936 form, from the given code set.
Ansi ToCodePage936(std::string_view text, std::string& out, const char* fromCode = "UTF-8") {
    iconv_t cd = iconv_open("CP936", fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return Ansi::Unavailable;
    char bytes[32];
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = bytes;
    std::size_t outLeft = sizeof bytes;
    const bool ok =
        iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
        inLeft == 0;
    iconv_close(cd);
    if (!ok)
        return Ansi::Lacking;
    out.assign(bytes, static_cast<std::size_t>(outPtr - bytes));
    return Ansi::Converted;
}

#endif

// What the decimals quote keeps of the character that is not a digit at the start of rest:
// the character itself when it takes one byte in code page 936, nothing when it takes two, and
// "?" when the code page lacks it (it reaches the program as that one byte) or it is malformed.
std::string_view QuotedCharacter(std::string_view rest) {
    const std::size_t length = Utf8CharLength(rest);
    if (length == 0)
        return "?";
    const std::string_view character = rest.substr(0, length);
    if (length == 1)
        return character;
    std::string ansi;
    switch (ToCodePage936(character, ansi)) {
    case Ansi::Converted:
        return ansi.size() == 1 ? character : std::string_view();
    case Ansi::Lacking:
        return "?";
    case Ansi::Unavailable:
        break;
    }
    // Without the converter: nearly every character beyond ASCII takes two bytes there.
    return {};
}

// The %s of the decimals failure: "%." and the text up to and including its first character
// that is not a digit (left out when it takes two bytes in code page 936), cut to 31
// characters.
std::string DecimalsQuote(std::string_view text, std::size_t firstNonDigit) {
    constexpr std::size_t kQuoteCharacters = 31;
    std::string quote = "%.";
    const std::size_t digits = std::min(firstNonDigit, kQuoteCharacters - quote.size());
    quote.append(text.substr(0, digits));
    if (quote.size() < kQuoteCharacters) {
        quote.append(QuotedCharacter(text.substr(firstNonDigit)));
    }
    return quote;
}

// ---- number to text ------------------------------------------------------------------------

struct Digits {
    char d[18];
    int count; // digits that remain, trailing zeros dropped
    int exponent;
};

Digits DigitsOf(double magnitude) {
    const detail::EighteenDigitForm form = detail::EighteenDigits(magnitude);
    Digits out;
    std::uint64_t n = form.digits;
    for (int i = 17; i >= 0; --i) {
        out.d[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    out.count = 18;
    out.exponent = form.exponent;
    return out;
}

// Keeps D1..Dk and lets D(k+1) decide: 5 to 9 adds a unit, carrying through nines; a carry past
// D1 leaves the single digit 1 and one more in the exponent. Then drops trailing zeros.
void RoundToDigits(Digits& x, int k) {
    if (k < 18) {
        x.count = k;
        if (x.d[k] >= '5') {
            int j = k - 1;
            while (j >= 0 && x.d[j] == '9')
                --j;
            if (j < 0) {
                x.d[0] = '1';
                x.count = 1;
                ++x.exponent;
            } else {
                ++x.d[j];
                x.count = j + 1;
            }
        }
    }
    while (x.count > 0 && x.d[x.count - 1] == '0')
        --x.count;
}

// Writes a non-negative number, zero-filled to at least minDigits digits.
char* WriteDecimal(char* p, unsigned value, int minDigits) {
    char buffer[12];
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < minDigits; ++i)
        *p++ = '0';
    while (n > 0)
        *p++ = buffer[--n];
    return p;
}

char* Fill(char* p, char c, int count) {
    for (int i = 0; i < count; ++i)
        *p++ = c;
    return p;
}

std::string ZeroText(int decimals, char separator) {
    char buffer[24];
    char* p = buffer;
    *p++ = '0';
    if (decimals > 0) {
        *p++ = separator;
        p = Fill(p, '0', decimals);
    }
    return std::string(buffer, p);
}

const char* SpecialText(double value) {
    if (std::isnan(value))
        return "NAN";
    return std::signbit(value) ? "-INF" : "INF";
}

} // namespace

namespace detail {

long double PowerOfTen(int n) {
    if (n <= kLastExactPower)
        return kExactPowers[n < 0 ? 0 : n];
    // Binary powering at 113 bits from the exact 10^(2^i) (exact up to 10^32); its relative
    // error stays near 2^-105, far inside the half unit of the 64-bit rounding that follows.
    // A test checks every n against the exact power.
    __float128 result = 1;
    __float128 square = 10;
    for (int bits = n; bits != 0; bits >>= 1) {
        if (bits & 1)
            result *= square;
        if (bits > 1)
            square *= square;
    }
    return static_cast<long double>(result);
}

EighteenDigitForm EighteenDigits(double magnitude) {
    int binaryExponent = 0;
    std::frexp(magnitude, &binaryExponent);
    // floor(log10(magnitude)) + 1, from below by at most one; the loop settles it.
    int exponent = (((binaryExponent - 1) * 1233) >> 12) + 1;
    const long double value = magnitude;
    for (;;) {
        const long double scaled = ScaleByPowerOfTen(value, 18 - exponent);
        if (scaled >= static_cast<long double>(kTenTo18)) {
            ++exponent;
            continue;
        }
        const long double rounded = std::rintl(scaled); // to nearest, ties to even
        if (rounded >= static_cast<long double>(kTenTo18))
            return {kTenTo17, exponent + 1}; // the rounding reached 10^18
        if (rounded < static_cast<long double>(kTenTo17)) {
            --exponent;
            continue;
        }
        return {static_cast<std::uint64_t>(rounded), exponent};
    }
}

} // namespace detail

char DecimalSeparator() {
    return currentSeparator.load(std::memory_order_relaxed);
}

void SetDecimalSeparator(char separator) {
    currentSeparator.store(separator, std::memory_order_relaxed);
}

#ifdef _WIN32

char DecimalSeparatorFromLocale() {
    // The wide form, so that a setting the ANSI code page cannot hold is not mistaken for the
    // "?" that the ANSI call would put in its place.
    wchar_t setting[8] = {};
    const int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, setting, 8);
    if (length != 2) // one character and the terminating null
        return '.';
    if (setting[0] > 0 && setting[0] < 0x80)
        return static_cast<char>(setting[0]);
    char bytes[8];
    BOOL usedDefault = FALSE;
    const int ansiLength = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, setting, 1, bytes,
                                               sizeof bytes, nullptr, &usedDefault);
    // A single non-ASCII byte (the euro sign, 0x80) is no single byte of the program's UTF-8
    // texts, so it cannot serve as the one separator character either.
    if (ansiLength == 1 && !usedDefault && static_cast<unsigned char>(bytes[0]) < 0x80)
        return bytes[0];
    return '.';
}

#else

char DecimalSeparatorFromLocale() {
    locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (numeric == static_cast<locale_t>(nullptr))
        return '.';
    char separator = '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
    const std::size_t length = radix != nullptr ? std::strlen(radix) : 0;
    if (length == 1 && static_cast<unsigned char>(radix[0]) < 0x80) {
        separator = radix[0];
    } else if (length > 0) {
        // Not ASCII: the setting is written in the code set of its locale; take its code page
        // 936 form, which must be one byte. Only the euro sign (0x80) is a single non-ASCII
        // byte there, and it is no single byte of the program's UTF-8 texts, so it is refused.
        std::string codeSet = "UTF-8";
        if (locale_t ctype =
                newlocale(LC_CTYPE_MASK, nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), numeric),
                          static_cast<locale_t>(nullptr))) {
            codeSet = nl_langinfo_l(CODESET, ctype);
            freelocale(ctype);
        }
        std::string ansi;
        if (ToCodePage936(std::string_view(radix, length), ansi, codeSet.c_str()) ==
                Ansi::Converted &&
            ansi.size() == 1 && static_cast<unsigned char>(ansi[0]) < 0x80)
            separator = ansi[0];
    }
    freelocale(numeric);
    return separator;
}

#endif

void ReadDecimalSeparator() {
    SetDecimalSeparator(DecimalSeparatorFromLocale());
}

std::int32_t IntFromText(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    const std::size_t first = i;
    std::uint64_t value = 0;
    if (hex) {
        for (int digit; i < n && (digit = HexValue(text[i])) >= 0; ++i) {
            value = value * 16 + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFFULL)
                FailInteger(text);
        }
    } else {
        for (; i < n && IsDigit(text[i]); ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            if (value > 2147483648ULL)
                FailInteger(text);
        }
    }
    if (i == first || i != n)
        FailInteger(text);
    if (hex) {
        // The 32 bits read as two's complement; "-" negates them in 32 bits.
        const std::uint32_t bits = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0U - bits : bits);
    }
    if (!negative && value > 2147483647ULL)
        FailInteger(text);
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                    : static_cast<std::int32_t>(value);
}

long double FloatFromText(std::string_view text) {
    const char separator = DecimalSeparator();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long double value = 0;
    bool taken = false;
    for (; i < n && IsDigit(text[i]); ++i) {
        value = value * 10.0L + static_cast<long double>(text[i] - '0');
        taken = true;
    }
    long long fractionDigits = 0;
    if (i < n && text[i] == separator) {
        taken = true;
        for (++i; i < n && IsDigit(text[i]); ++i) {
            value = value * 10.0L + static_cast<long double>(text[i] - '0');
            ++fractionDigits;
        }
    }
    if (!taken)
        FailFloat(text);
    int exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        // Taking stops once the exponent reaches 500; a digit after that is left over.
        for (; i < n && IsDigit(text[i]) && exponent < 500; ++i)
            exponent = exponent * 10 + (text[i] - '0');
        if (negativeExponent)
            exponent = -exponent;
    }
    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        FailFloat(text);
    value = ScaleByPowerOfTen(value, exponent - fractionDigits);
    // Beyond the largest long double (the digits themselves may already have gone past it).
    if (!std::isfinite(value))
        FailFloat(text);
    return negative ? -value : value;
}

double RoundToDouble(long double value) {
    // Checked before converting: a value out of a double's range may not be converted.
    if (std::fabs(value) >= kDoubleOverflowLimit)
        throw EOverflow(std::string(catalogue::FloatingPointOverflow));
    return static_cast<double>(value);
}

int DecimalsFromText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    if (i != text.size())
        throw EConvertError(FormatText(catalogue::InvalidFormat, {DecimalsQuote(text, i)}));
    // Digits only (or none): the value read in full; anything above 18 gives 2.
    std::size_t first = 0;
    while (first < text.size() && text[first] == '0')
        ++first;
    if (text.size() - first > 2)
        return 2;
    int value = 0;
    for (std::size_t j = first; j < text.size(); ++j)
        value = value * 10 + (text[j] - '0');
    return value <= 18 ? value : 2;
}

std::string FixedText(double value, int decimals) {
    const int n = std::clamp(decimals, 0, 18);
    if (!std::isfinite(value))
        return SpecialText(value);
    const char separator = DecimalSeparator();
    if (value == 0)
        return ZeroText(n, separator);
    Digits x = DigitsOf(std::fabs(value));
    const int k = x.exponent + n; // digits that reach the n-th decimal place
    if (k < 0)
        return ZeroText(n, separator);
    RoundToDigits(x, k);
    if (x.count == 0)
        return ZeroText(n, separator);

    char buffer[48];
    char* p = buffer;
    if (value < 0)
        *p++ = '-';
    const int e = x.exponent;
    if (e > 18) {
        *p++ = x.d[0];
        if (x.count > 1) {
            *p++ = separator;
            p = std::copy(x.d + 1, x.d + x.count, p);
        }
        *p++ = 'E';
        p = WriteDecimal(p, static_cast<unsigned>(e - 1), n <= 4 ? n : 0);
        return std::string(buffer, p);
    }
    if (e <= 0) {
        *p++ = '0';
    } else {
        const int shown = std::min(x.count, e);
        p = std::copy(x.d, x.d + shown, p);
        p = Fill(p, '0', e - shown);
    }
    if (n > 0) {
        *p++ = separator;
        int written = 0;
        if (e < 0) {
            written = std::min(-e, n);
            p = Fill(p, '0', written);
        }
        for (int i = std::max(e, 0); i < x.count && written < n; ++i, ++written)
            *p++ = x.d[i];
        p = Fill(p, '0', n - written);
    }
    return std::string(buffer, p);
}

std::string ElevationText(double elevation, std::string_view decimalsText) {
    return FixedText(elevation, DecimalsFromText(decimalsText));
}

std::string GeneralText(double value, int precision) {
    const int digits = std::clamp(precision, 1, 18);
    if (!std::isfinite(value))
        return SpecialText(value);
    if (value == 0)
        return "0";
    const char separator = DecimalSeparator();
    Digits x = DigitsOf(std::fabs(value));
    RoundToDigits(x, digits);
    const int e = x.exponent;

    char buffer[48];
    char* p = buffer;
    if (value < 0)
        *p++ = '-';
    if (e > digits || e < -3) {
        *p++ = x.d[0];
        if (x.count > 1) {
            *p++ = separator;
            p = std::copy(x.d + 1, x.d + x.count, p);
        }
        *p++ = 'E';
        if (e - 1 < 0)
            *p++ = '-';
        p = WriteDecimal(p, static_cast<unsigned>(e - 1 < 0 ? 1 - e : e - 1), 0);
    } else if (e <= 0) {
        *p++ = '0';
        *p++ = separator;
        p = Fill(p, '0', -e);
        p = std::copy(x.d, x.d + x.count, p);
    } else {
        const int shown = std::min(x.count, e);
        p = std::copy(x.d, x.d + shown, p);
        p = Fill(p, '0', e - shown);
        if (x.count > e) {
            *p++ = separator;
            p = std::copy(x.d + e, x.d + x.count, p);
        }
    }
    return std::string(buffer, p);
}

} // namespace velmora
