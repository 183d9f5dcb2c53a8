// How the settings' texts become numbers and how numbers become the texts of a result line.
// Texts are UTF-8. Extended precision is long double with a 64-bit significand (x87), rounding
// to nearest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// The one decimal separator of the program, read by every rule below when it runs. It starts
// as '.' until ReadDecimalSeparator runs at start-up.
char DecimalSeparator();
void SetDecimalSeparator(char separator);
// The separator by the start-up rule: the user's locale setting when it is exactly one
// character that takes one byte in code page 936 and is one byte of our UTF-8 texts, else '.'.
char DecimalSeparatorFromLocale();
// Reads the user's locale again and makes its separator current (start-up and every
// announcement of changed settings).
void ReadDecimalSeparator();

// Whole-number text; EConvertError "'%s' is not a valid integer value".
std::int32_t IntFromText(std::string_view text);
// Number text at 64-bit significand; EConvertError "'%s' is not a valid floating point value".
long double FloatFromText(std::string_view text);
// Rounds once to the nearest double; EOverflow "Floating point overflow" beyond its range.
double RoundToDouble(long double value);
// The decimals rule on the text of Edit1: N from 0 to 18; EConvertError "Format '%s' ...".
int DecimalsFromText(std::string_view text);
// Fixed-point text with N decimals (0 to 18; other values are taken as the nearest of these).
std::string FixedText(double value, int decimals);
// The elevation text: the decimals rule, then the fixed-point text.
std::string ElevationText(double elevation, std::string_view decimalsText);
// General text with precision P (1 to 18; other values are taken as the nearest of these).
std::string GeneralText(double value, int precision);

namespace detail {

// 10^n rounded to the nearest long double, for n from 0 to 4932: exact up to 10^27.
long double PowerOfTen(int n);

// The 18-digit form of a finite magnitude above zero: magnitude = 0.D1...D18 x 10^exponent,
// held as digits = D1...D18 (10^17 to 10^18 - 1).
struct EighteenDigitForm {
    std::uint64_t digits;
    int exponent;
};
EighteenDigitForm EighteenDigits(double magnitude);

} // namespace detail

} // namespace velmora
