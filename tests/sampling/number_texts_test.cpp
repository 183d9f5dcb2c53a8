// The number texts: which setting texts are accepted and what they give, the elevation text and
// the general text from the 18-digit form, and the one decimal separator.
#include "platform/sysutils/SysUtils.h"
#include "sampling/NumberTexts.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using std::string;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every test starts with "." and leaves the separator as it found it.
class NumberTexts : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = DecimalSeparator();
        SetDecimalSeparator('.');
    }
    void TearDown() override { SetDecimalSeparator(saved_); }

private:
    char saved_ = '.';
};

// The message of the failure that f raises, which must be of kind K.
template <class K, class F> string FailureOf(F f) {
    try {
        f();
    } catch (const K& e) {
        return e.Message();
    } catch (const Exception& e) {
        return string("wrong kind ") + e.ClassName() + ": " + e.Message();
    }
    return "no failure";
}

string IntegerMessage(const string& text) {
    return "'" + text + "' is not a valid integer value";
}
string FloatMessage(const string& text) {
    return "'" + text + "' is not a valid floating point value";
}
string FormatMessage(const string& quote) {
    return "Format '" + quote + "' invalid or incompatible with argument";
}

double HeightInMetres(const string& text) {
    return RoundToDouble(FloatFromText(text) * 1000.0L);
}

// ---- defaults -------------------------------------------------------------------------------

TEST_F(NumberTexts, DefaultTextsGiveThreeSecondsTwoKilometresAndTwoDecimals) {
    EXPECT_EQ(IntFromText("3") * 1000, 3000);
    EXPECT_EQ(HeightInMetres("2"), 2000.0);
    EXPECT_EQ(DecimalsFromText("2"), 2);
}

// ---- whole-number text ----------------------------------------------------------------------

TEST_F(NumberTexts, WholeNumberTextsThatAreAccepted) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"3", 3},
        {"  3", 3},
        {"+3", 3},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"-17", -17},
        {"$1E", 30},
        {"x1E", 30},
        {"X1e", 30},
        {"0x1e", 30},
        {"0X1E", 30},
        {" -$1e", -30},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"000000000000000000002147483647", 2147483647},
        // Hexadecimal: up to 32 bits of value, read as two's complement, then negated.
        {"$FFFFFFFF", -1},
        {"$0000000000FFFFFFFF", -1},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", -2147483647 - 1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", -2147483647 - 1},
        {"0xffffffff", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntFromText(c.text), c.value) << "'" << c.text << "'";
}

TEST_F(NumberTexts, WholeNumberTextsThatFailQuoteTheWholeText) {
    const char* const cases[] = {
        "",
        " ",
        "3 ",
        "3.5",
        "- 3",
        "\t3",
        "1,000",
        "$",
        "x",
        "0x",
        "$ 1",
        "+-3",
        "--3",
        "+",
        "2147483648",
        "-2147483649",
        "99999999999999999999",
        "$100000000",
        "$1G",
        "0x1g",
        "3e2",
        "\xC2\xA0"
        "3",            // no-break space
        "\xEF\xBC\x93", // full-width digit three
        "0b1",
        "3\n",
    };
    for (const string text : cases)
        EXPECT_EQ(FailureOf<EConvertError>([&] { IntFromText(text); }), IntegerMessage(text))
            << "'" << text << "'";
}

// ---- number text ----------------------------------------------------------------------------

TEST_F(NumberTexts, NumberTextsThatAreAccepted) {
    const struct {
        const char* text;
        double value; // the double nearest the text
    } cases[] = {
        {"2", 2},      {"  2  ", 2},    {".5", 0.5},
        {"5.", 5},     {".", 0},        {"-.", -0.0},
        {"1e3", 1000}, {"1E", 1},       {"1e+", 1},
        {"1e-", 1},    {"1E+3", 1000},  {"1e-3", 1e-3},
        {"+.5e1", 5},  {"-2", -2},      {"116.5", 116.5},
        {"0.1", 0.1},  {"007.50", 7.5}, {"1e0000000005", 1e5},
        {"-0", -0.0},  {"0e4999", 0},   {"123456789012345678", 123456789012345678.0},
        {"1e-400", 0}, // too small for a double: no failure
    };
    for (const auto& c : cases) {
        const double value = RoundToDouble(FloatFromText(c.text));
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << "'" << c.text << "'";
    }
}

TEST_F(NumberTexts, HeightTextsGiveMetres) {
    const struct {
        const char* text;
        double metres;
    } cases[] = {
        {"2", 2000.0}, {" 2 ", 2000.0}, {".5", 500.0},   {"5.", 5000.0}, {".", 0.0},
        {"1e3", 1e6},  {"1E", 1000.0},  {"-2", -2000.0}, {"0", 0.0},     {"-0.001", -1.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeightInMetres(c.text), c.metres) << "'" << c.text << "'";
}

TEST_F(NumberTexts, NumberTextsThatFailQuoteTheWholeText) {
    const char* const cases[] = {
        "",
        " ",
        "+",
        "-",
        "e3",
        "E",
        "1.5.5",
        "+-2",
        "--2",
        "- 2",
        "\t2",
        "2\t",
        "1e5000",
        "1e-5000",
        "1e50000",
        "1 e3",
        "1e 3",
        "1e3.5",
        "1e+-3",
        "0x10",
        "$10",
        "1,000",
        "2,5",
        "INF",
        "-INF",
        "NAN",
        "inf",
        "nan",
        "1e4933",
        "1e4999",
        "1f",
        "1d",
        "2\n",
        "\xC2\xA0"
        "2", // no-break space before 2
    };
    for (const string text : cases)
        EXPECT_EQ(FailureOf<EConvertError>([&] { FloatFromText(text); }), FloatMessage(text))
            << "'" << text << "'";
}

// The exponent is taken digit by digit until it reaches 500; 1e400 is a number text whose
// metres overflow a double, and so is the largest power of ten a long double holds.
TEST_F(NumberTexts, ExponentLimitsAndOverflowOfTheDouble) {
    EXPECT_EQ(FloatFromText("1e500"), std::strtold("1e500", nullptr));
    EXPECT_EQ(FloatFromText("1e0499"), std::strtold("1e499", nullptr));
    EXPECT_EQ(FloatFromText("1e4932"), std::strtold("1e4932", nullptr));
    EXPECT_EQ(FloatFromText("1e-4999"), 0.0L);
    EXPECT_GT(FloatFromText("1e-4940"), 0.0L); // a tiny long double, kept

    for (const char* text : {"1e400", "1e309", "-1e309", "1.8e308", "1e4932"})
        EXPECT_EQ(FailureOf<EOverflow>([&] { HeightInMetres(text); }), "Floating point overflow")
            << text;
    EXPECT_EQ(FailureOf<EOverflow>([] { RoundToDouble(FloatFromText("1.8e308")); }),
              "Floating point overflow");
    // A height whose kilometres fit but whose metres do not.
    EXPECT_EQ(FailureOf<EOverflow>([] { HeightInMetres("1.7e306"); }), "Floating point overflow");
    // The largest double and the last value that still rounds down to it.
    EXPECT_EQ(RoundToDouble(static_cast<long double>(DBL_MAX)), DBL_MAX);
    EXPECT_EQ(RoundToDouble(std::nextafterl(0x1.fffffffffffff8p1023L, 0)), DBL_MAX);
    EXPECT_EQ(FailureOf<EOverflow>([] { RoundToDouble(0x1.fffffffffffff8p1023L); }),
              "Floating point overflow");
    EXPECT_EQ(RoundToDouble(-static_cast<long double>(DBL_MAX)), -DBL_MAX);
}

// With at most 19 digits and a power of ten up to 10^27 the rule rounds once at 64 bits, so it
// must give exactly the correctly rounded long double of the text.
TEST_F(NumberTexts, ShortTextsGiveTheNearestLongDouble) {
    const char* const cases[] = {
        "0.1",
        "116.5",
        "39.904211",
        "-75.1234567890123456",
        "1234567890123456789",
        "9999999999999999999",
        "0.0000000000000000000000000001",
        "1.7976931348623157e20",
        "2.675",
        "1e27",
        "1e-27",
        "3.14159265358979323",
        ".000123456789e-10",
        "18446744073709551615",
    };
    for (const char* text : cases)
        EXPECT_EQ(FloatFromText(text), std::strtold(text, nullptr)) << text;
}

TEST_F(NumberTexts, TheSeparatorDecidesWhichTextsAreNumbers) {
    EXPECT_EQ(RoundToDouble(FloatFromText("2.5")), 2.5);
    EXPECT_EQ(FailureOf<EConvertError>([] { FloatFromText("2,5"); }), FloatMessage("2,5"));
    EXPECT_EQ(FailureOf<EConvertError>([] { FloatFromText("1,000"); }), FloatMessage("1,000"));

    SetDecimalSeparator(',');
    EXPECT_EQ(RoundToDouble(FloatFromText("2,5")), 2.5);
    EXPECT_EQ(RoundToDouble(FloatFromText(",5e1")), 5.0);
    EXPECT_EQ(RoundToDouble(FloatFromText("1,000")), 1.0); // a decimal, not a thousands mark
    EXPECT_EQ(FailureOf<EConvertError>([] { FloatFromText("2.5"); }), FloatMessage("2.5"));
    EXPECT_EQ(FailureOf<EConvertError>([] { FloatFromText("1.000,5"); }), FloatMessage("1.000,5"));
    // A text cell holding 116.5 fails when "," is the separator.
    EXPECT_EQ(FailureOf<EConvertError>([] { FloatFromText("116.5"); }), FloatMessage("116.5"));
}

// ---- decimals rule --------------------------------------------------------------------------

TEST_F(NumberTexts, DecimalsTextsThatAreAccepted) {
    const struct {
        const char* text;
        int decimals;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"2", 2},
        {"18", 18},
        {"19", 2},
        {"99", 2},
        {"100", 2},
        {"007", 7},
        {"000000000000000000000000000000018", 18},
        {"0000000000000000000000000000000000000019", 2},
        {"1234567890123456789012345678901234567890", 2},
        {"4294967298", 2}, // would read as 2 in 32 bits: the value counts in full
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecimalsFromText(c.text), c.decimals) << "'" << c.text << "'";
}

TEST_F(NumberTexts, DecimalsTextsThatFailQuoteUpToTheirFirstNonDigit) {
    const string forty = "1234567890123456789012345678901234567890";
    const struct {
        string text;
        string quote;
    } cases[] = {
        {"2x", "%.2x"},
        {"x", "%.x"},
        {"-1", "%.-"},
        {"+1", "%.+"},
        {" 2", "%. "},
        {"2 ", "%.2 "},
        {"2.5", "%.2."},
        {"\t2", "%.\t"},
        {"2中", "%.2"},           // two bytes in code page 936: left out
        {"中2", "%."},            //
        {"2é", "%.2"},            // also two bytes there
        {"2\xEF\xBC\x93", "%.2"}, // full-width digit three
        {"2€", "%.2€"},           // the one non-ASCII character of one byte (0x80)
        {"2😀", "%.2?"},           // lacking in code page 936: reaches the program as "?"
        {"2\xFF"
         "9",
         "%.2?"},              // a malformed byte
        {"2\xE4\xB8", "%.2?"}, // a character cut short
        {forty + "x", "%." + forty.substr(0, 29)},
        {forty.substr(0, 28) + "x", "%." + forty.substr(0, 28) + "x"},
        {forty.substr(0, 29) + "x", "%." + forty.substr(0, 29)},
        {forty.substr(0, 28) + "€", "%." + forty.substr(0, 28) + "€"},
        {forty.substr(0, 28) + "中", "%." + forty.substr(0, 28)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureOf<EConvertError>([&] { DecimalsFromText(c.text); }),
                  FormatMessage(c.quote))
            << "'" << c.text << "'";
}

TEST_F(NumberTexts, ElevationTextAppliesTheDecimalsRule) {
    EXPECT_EQ(ElevationText(1234.5678, ""), "1235");
    EXPECT_EQ(ElevationText(1234.5678, "0"), "1235");
    EXPECT_EQ(ElevationText(1234.5678, "2"), "1234.57");
    EXPECT_EQ(ElevationText(1234.5, "007"), "1234.5000000");
    EXPECT_EQ(ElevationText(0.1, "18"), "0.100000000000000006");
    EXPECT_EQ(ElevationText(2.5, "19"), "2.50");
    EXPECT_EQ(ElevationText(2.5, "1234567890123456789012345678901234567890"), "2.50");
    EXPECT_EQ(ElevationText(kInf, "5"), "INF");
    EXPECT_EQ(FailureOf<EConvertError>([] { ElevationText(2.5, "2x"); }), FormatMessage("%.2x"));
    // The rule comes first: even an elevation that is not a number fails on a bad text.
    EXPECT_EQ(FailureOf<EConvertError>([] { ElevationText(kNaN, "-1"); }), FormatMessage("%.-"));
}

// ---- fixed-point text -----------------------------------------------------------------------

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

TEST_F(NumberTexts, FixedPointTexts) {
    const FixedCase cases[] = {
        // Two decimals.
        {5, 2, "5.00"},
        {9.996, 2, "10.00"},
        {0.125, 2, "0.13"}, // ties at the last decimal go away from zero
        {-0.125, 2, "-0.13"},
        {2.675, 2, "2.67"}, // the double lies below 2.675
        {-0.004, 2, "0.00"},
        {-0.005, 2, "-0.01"},
        {0.005, 2, "0.01"},
        {1.005, 2, "1.00"},      // lies below as well
        {999.995, 2, "1000.00"}, // lies above
        {1234.5678, 2, "1234.57"},
        {-1234.5678, 2, "-1234.57"},
        {0.00001, 2, "0.00"},
        {99.999, 2, "100.00"},
        {std::nextafter(1e18, 0.0), 2, "999999999999999872.00"},
        {123456789012345678.0, 2, "123456789012345680.00"},
        {1e17, 2, "100000000000000000.00"},
        // 10^18 and more: the exponent form, its exponent zero-filled to N digits for N 1 to 4.
        {1e18, 2, "1E18"},
        {1e20, 2, "1E20"},
        {1e20, 3, "1E020"},
        {1e20, 4, "1E0020"},
        {1e20, 5, "1E20"},
        {1e20, 1, "1E20"},
        {1e20, 0, "1E20"},
        {-1e20, 2, "-1E20"},
        {1.5e20, 2, "1.5E20"},
        {1e100, 4, "1.00000000000000002E0100"}, // all 18 digits of the double
        {DBL_MAX, 2, "1.79769313486231571E308"},
        {-DBL_MAX, 18, "-1.79769313486231571E308"},
        // No decimals.
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.4, 0, "0"},
        {-0.4, 0, "0"},
        {0.5, 0, "1"},
        {-0.5, 0, "-1"},
        {1.5, 0, "2"},
        {99.5, 0, "100"},
        {123, 0, "123"},
        {0.04, 0, "0"},
        // Eighteen decimals show the double's own digits.
        {0.1, 18, "0.100000000000000006"},
        {123, 18, "123.000000000000000000"},
        {0.0001, 18, "0.000100000000000000"},
        {1e-18, 18, "0.000000000000000001"},
        {4e-19, 18, "0.000000000000000000"},
        {5e-19, 18, "0.000000000000000001"},
        {-4e-19, 18, "0.000000000000000000"},
        {1.0 / 3, 18, "0.333333333333333315"},
        {std::numeric_limits<double>::denorm_min(), 18, "0.000000000000000000"},
        // Zero of either sign.
        {0.0, 2, "0.00"},
        {-0.0, 2, "0.00"},
        {0.0, 0, "0"},
        {-0.0, 18, "0.000000000000000000"},
        // Not finite: whatever the decimals.
        {kInf, 2, "INF"},
        {-kInf, 2, "-INF"},
        {kNaN, 2, "NAN"},
        {kInf, 0, "INF"},
        {-kInf, 18, "-INF"},
        {-kNaN, 18, "NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixedText(c.value, c.decimals), c.text)
            << std::hexfloat << c.value << " with " << c.decimals;
}

TEST_F(NumberTexts, FixedPointTextsUseTheSeparator) {
    SetDecimalSeparator(',');
    EXPECT_EQ(FixedText(2.5, 2), "2,50");
    EXPECT_EQ(FixedText(0.0, 3), "0,000");
    EXPECT_EQ(FixedText(1.5e20, 2), "1,5E20");
    EXPECT_EQ(FixedText(3, 0), "3");
}

// ---- general text ---------------------------------------------------------------------------

TEST_F(NumberTexts, GeneralTextsWithFifteenDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {116.5, "116.5"},
        {-116.5, "-116.5"},
        {0.1, "0.1"},
        {100, "100"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {0.000012345, "1.2345E-5"},
        {-0.000012345, "-1.2345E-5"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {1e15 - 0.1, "1E15"}, // the double nearest 10^15 - 0.1 rounds up
        {123456789012345.6, "123456789012346"},
        {123456789012345678.0, "1.23456789012346E17"},
        {1.5e300, "1.5E300"},
        {1e-300, "1E-300"},
        {DBL_MAX, "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {39.904211, "39.904211"},
        {-75.5, "-75.5"},
        {0.0, "0"},
        {-0.0, "0"},
        {kInf, "INF"},
        {-kInf, "-INF"},
        {kNaN, "NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralText(c.value, 15), c.text) << std::hexfloat << c.value;
}

TEST_F(NumberTexts, GeneralTextsWithOtherPrecisions) {
    EXPECT_EQ(GeneralText(0.1, 18), "0.100000000000000006");
    EXPECT_EQ(GeneralText(0.25, 1), "0.3");
    EXPECT_EQ(GeneralText(9.5, 1), "1E1");
    EXPECT_EQ(GeneralText(9.5, 2), "9.5");
    EXPECT_EQ(GeneralText(1234, 3), "1.23E3");
    EXPECT_EQ(GeneralText(999.9, 3), "1E3");
    EXPECT_EQ(GeneralText(0.000999, 2), "0.001");
}

TEST_F(NumberTexts, GeneralTextsUseTheSeparator) {
    SetDecimalSeparator(',');
    EXPECT_EQ(GeneralText(116.5, 15), "116,5");
    EXPECT_EQ(GeneralText(0.000012345, 15), "1,2345E-5");
    EXPECT_EQ(GeneralText(100, 15), "100");
}

// ---- the power of ten and the 18-digit form against exact arithmetic -------------------------

// A non-negative whole number in base 10^9, least significant limb first.
class BigDecimal {
public:
    explicit BigDecimal(std::uint64_t value) {
        do {
            limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
            value /= kBase;
        } while (value != 0);
    }
    void MultiplyBy(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs_) {
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product % kBase);
            carry = product / kBase;
        }
        while (carry != 0) {
            limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
            carry /= kBase;
        }
    }
    string Digits() const {
        string out = std::to_string(limbs_.back());
        char buffer[16];
        for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
            std::snprintf(buffer, sizeof buffer, "%09u", limbs_[i]);
            out += buffer;
        }
        return out;
    }

private:
    static constexpr std::uint64_t kBase = 1000000000;
    std::vector<std::uint32_t> limbs_;
};

// The exact decimal digits of a positive finite double: value = 0.digits x 10^exponent.
struct ExactDecimal {
    string digits;
    int exponent;
};

ExactDecimal ExactDecimalOf(double value) {
    int e = 0;
    const double fraction = std::frexp(value, &e);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    e -= 53; // value = mantissa x 2^e
    BigDecimal n(mantissa);
    int shift = 0; // value = n x 10^shift
    if (e >= 0) {
        for (; e >= 29; e -= 29)
            n.MultiplyBy(1U << 29);
        n.MultiplyBy(1U << e);
    } else {
        shift = e; // mantissa x 2^e = mantissa x 5^-e x 10^e
        for (e = -e; e >= 13; e -= 13)
            n.MultiplyBy(1220703125U); // 5^13
        for (; e > 0; --e)
            n.MultiplyBy(5);
    }
    string digits = n.Digits();
    const int exponent = shift + static_cast<int>(digits.size());
    digits.erase(digits.find_last_not_of('0') + 1);
    return {digits, exponent};
}

// The exact route to the 18-digit form: the exact digits rounded to nearest (ties to even), and
// how far the exact value, scaled to 18 whole digits, lies from the nearest half (0 to 0.5).
struct ExactForm {
    detail::EighteenDigitForm form;
    double distanceFromHalf;
};

ExactForm ExactEighteenDigits(double value) {
    const ExactDecimal exact = ExactDecimalOf(value);
    string head = exact.digits.substr(0, 18);
    head.append(18 - head.size(), '0');
    const string rest = exact.digits.size() > 18 ? exact.digits.substr(18) : "";
    std::uint64_t digits = std::stoull(head);
    int exponent = exact.exponent;
    const double fraction = rest.empty() ? 0.0 : std::stod("0." + rest.substr(0, 17));
    const bool tie = !rest.empty() && rest == "5";
    if (rest.empty() ? false : tie ? (digits % 2 == 1) : rest[0] >= '5')
        ++digits;
    if (digits == 1000000000000000000ULL) {
        digits = 100000000000000000ULL;
        ++exponent;
    }
    return {{digits, exponent}, std::fabs(fraction - 0.5)};
}

// Every power of ten that the rules use beyond 10^27 is the nearest long double to the true
// power: checked against 10^n formed exactly in binary and rounded to 64 bits, ties to even.
TEST(PowerOfTen, EveryPowerIsTheNearestLongDouble) {
    std::vector<std::uint32_t> power{1}; // exact 10^n in base 2^32, least significant first
    for (int n = 0; n <= 4932; ++n) {
        if (n > 0) {
            std::uint64_t carry = 0;
            for (auto& limb : power) {
                const std::uint64_t product = std::uint64_t{limb} * 10 + carry;
                limb = static_cast<std::uint32_t>(product);
                carry = product >> 32;
            }
            if (carry != 0)
                power.push_back(static_cast<std::uint32_t>(carry));
        }
        // The top 64 bits, the bit below them and whether any bit further below is set.
        const int topBit = 31 - __builtin_clz(power.back());
        const int bits = static_cast<int>(power.size() - 1) * 32 + topBit + 1;
        auto bitAt = [&](int i) { return (power[i / 32] >> (i % 32)) & 1U; };
        std::uint64_t significand = 0;
        for (int i = bits - 1; i >= std::max(bits - 64, 0); --i)
            significand = (significand << 1) | bitAt(i);
        int scale = std::max(bits - 64, 0);
        if (bits > 64) {
            const bool half = bitAt(bits - 65);
            bool sticky = false;
            for (int i = bits - 66; i >= 0 && !sticky; --i)
                sticky = bitAt(i);
            if (half && (sticky || (significand & 1))) {
                if (++significand == 0) {
                    significand = 1ULL << 63;
                    ++scale;
                }
            }
        }
        const long double expected = std::ldexp(static_cast<long double>(significand), scale);
        ASSERT_EQ(detail::PowerOfTen(n), expected) << "10^" << n;
    }
}

// A handful of values whose long double route and exact route give the same 18 digits.
TEST(EighteenDigitForm, AgreesWithTheExactDigitsOnKnownValues) {
    const struct {
        double value;
        std::uint64_t digits;
        int exponent;
    } cases[] = {
        {0.1, 100000000000000006ULL, 0},
        {2.675, 267499999999999982ULL, 1},
        {1.0 / 3, 333333333333333315ULL, 0},
        {116.5, 116500000000000000ULL, 3},
        {1e20, 100000000000000000ULL, 21},
        {std::nextafter(1e18, 0.0), 999999999999999872ULL, 18},
        {1e15 - 0.1, 999999999999999875ULL, 15},
        {DBL_MAX, 179769313486231571ULL, 309},
        {std::numeric_limits<double>::denorm_min(), 494065645841246544ULL, -323},
        {DBL_MIN, 222507385850720138ULL, -307},
        {1e-300, 100000000000000003ULL, -299},
        {1e300, 100000000000000005ULL, 301},
        {8848.86, 884886000000000058ULL, 4},
    };
    for (const auto& c : cases) {
        const detail::EighteenDigitForm ours = detail::EighteenDigits(c.value);
        const ExactForm exact = ExactEighteenDigits(c.value);
        EXPECT_EQ(exact.form.digits, c.digits) << c.value;
        EXPECT_EQ(exact.form.exponent, c.exponent) << c.value;
        EXPECT_EQ(ours.digits, c.digits) << c.value;
        EXPECT_EQ(ours.exponent, c.exponent) << c.value;
    }
}

// The long double route rounds twice: the scaled value to 64 bits, then to a whole number. It
// can only part from the exact route where the exact value lies within that first rounding of
// a half: 2^-5 when the power of ten is exact (10^27 at most), 1/8 beyond, where the power is
// itself rounded. Everywhere else the two must agree.
TEST(EighteenDigitForm, PartsFromTheExactRouteOnlyNextToAHalf) {
    std::mt19937_64 random(20240501);
    enum class Spread { Uniform, Decades, AnyBits };
    const struct {
        const char* name;
        Spread spread;
        double low;
        double high;
        double tolerance;
        int count;
    } ranges[] = {
        {"elevations", Spread::Uniform, -500.0, 9000.0, 1.0 / 32, 4000},
        {"coordinates", Spread::Uniform, -180.0, 180.0, 1.0 / 32, 4000},
        {"10^-9 to 10^45", Spread::Decades, -9, 45, 1.0 / 32, 4000},
        {"any double", Spread::AnyBits, 0, 0, 1.0 / 8, 1500},
    };
    for (const auto& range : ranges) {
        int differing = 0;
        for (int i = 0; i < range.count; ++i) {
            double value = 0;
            switch (range.spread) {
            case Spread::Uniform:
                value = std::uniform_real_distribution<double>(range.low, range.high)(random);
                break;
            case Spread::Decades:
                value = std::pow(
                    10.0, std::uniform_real_distribution<double>(range.low, range.high)(random));
                break;
            case Spread::AnyBits:
                value = std::bit_cast<double>(random() >> 1);
                break;
            }
            if (!std::isfinite(value) || value == 0)
                continue;
            value = std::fabs(value);
            if (value == 0)
                continue;
            const detail::EighteenDigitForm ours = detail::EighteenDigits(value);
            const ExactForm exact = ExactEighteenDigits(value);
            if (ours.digits == exact.form.digits && ours.exponent == exact.form.exponent)
                continue;
            ++differing;
            EXPECT_LE(exact.distanceFromHalf, range.tolerance)
                << std::hexfloat << value << ": ours " << ours.digits << "e" << ours.exponent
                << ", exact " << exact.form.digits << "e" << exact.form.exponent;
            // Never more than one unit in the 18th digit.
            const auto gap = static_cast<std::int64_t>(ours.digits - exact.form.digits);
            EXPECT_TRUE(ours.exponent == exact.form.exponent && (gap == 1 || gap == -1))
                << std::hexfloat << value;
        }
        std::cout << "[ 18-digit form ] " << range.name << ": " << differing << " of "
                  << range.count << " differ from the exact digits\n";
    }
}

// ---- the decimal separator ------------------------------------------------------------------

// Builds a locale whose only setting is its decimal point, in a folder of its own, and makes
// it the user's for the test; gives it back and removes it afterwards.
class UserLocale : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = DecimalSeparator();
        folder_ = std::filesystem::temp_directory_path() /
                  ("numtext_locales_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        SaveVariable("LOCPATH");
        SaveVariable("LC_ALL");
        SaveVariable("LC_NUMERIC");
        SaveVariable("LANG");
        ::setenv("LOCPATH", folder_.c_str(), 1);
        ::unsetenv("LC_NUMERIC");
        ::unsetenv("LANG");
    }
    void TearDown() override {
        for (const auto& [name, value] : savedVariables_) {
            if (value.has_value())
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        SetDecimalSeparator(saved_);
    }

    // Makes a locale NAME whose decimal point is the given list of <Uxxxx> symbols, in the
    // code set given; false when the system cannot build locales.
    bool MakeLocale(const string& name, const string& decimalPoint, const string& codeSet) {
        const auto source = folder_ / (name + ".src");
        std::ofstream(source) << "LC_NUMERIC\ndecimal_point \"" << decimalPoint
                              << "\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
        const string command = "localedef -c -i '" + source.string() + "' -f " + codeSet + " '" +
                               (folder_ / name).string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
        return std::filesystem::exists(folder_ / name / "LC_NUMERIC");
    }

    void UseLocale(const string& name) { ::setenv("LC_ALL", name.c_str(), 1); }

    // glibc's newlocale leaks its copy of LOCPATH on every call; only these tests set it.
    static char FromLocale() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler ignoreGlibcLeak;
#endif
        return DecimalSeparatorFromLocale();
    }
    static void ReadAgain() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler ignoreGlibcLeak;
#endif
        ReadDecimalSeparator();
    }

private:
    void SaveVariable(const char* name) {
        const char* value = std::getenv(name);
        savedVariables_.emplace_back(name, value ? std::optional<string>(value) : std::nullopt);
    }

    char saved_ = '.';
    std::filesystem::path folder_;
    std::vector<std::pair<string, std::optional<string>>> savedVariables_;
};

TEST_F(UserLocale, OneSingleByteCharacterIsTakenAndReadAgainOnRequest) {
    if (!MakeLocale("vc_VC.UTF-8", "<U002C>", "UTF-8") ||
        !MakeLocale("vd_VD.UTF-8", "<U002E>", "UTF-8"))
        GTEST_SKIP() << "localedef cannot build locales here (the locales package is missing)";
    UseLocale("vc_VC.UTF-8");
    EXPECT_EQ(FromLocale(), ',');
    EXPECT_EQ(DecimalSeparator(), '.') << "only reading it again makes it current";
    ReadAgain();
    EXPECT_EQ(DecimalSeparator(), ',');
    EXPECT_EQ(FixedText(2.5, 2), "2,50");
    EXPECT_EQ(RoundToDouble(FloatFromText("2,5")), 2.5);

    // A changed setting takes effect when the separator is read again.
    UseLocale("vd_VD.UTF-8");
    EXPECT_EQ(DecimalSeparator(), ',');
    ReadAgain();
    EXPECT_EQ(DecimalSeparator(), '.');
}

TEST_F(UserLocale, AnyOtherSettingGivesAFullStop) {
    const struct {
        const char* name;
        const char* decimalPoint;
        const char* codeSet;
    } cases[] = {
        {"va_VA.UTF-8", "<U066B>", "UTF-8"},             // Arabic decimal separator
        {"vb_VB.UTF-8", "<U002C><U002C>", "UTF-8"},      // two characters
        {"ve_VE.UTF-8", "<U20AC>", "UTF-8"},             // one byte in 936, three in UTF-8
        {"vf_VF.ISO-8859-1", "<U00B7>", "ISO-8859-1"},   // one byte there, two in 936
        {"vg_VG.ISO-8859-15", "<U20AC>", "ISO-8859-15"}, // likewise the euro sign
        {"vh_VH.UTF-8", "<UFF0C>", "UTF-8"},             // full-width comma
    };
    int made = 0;
    for (const auto& c : cases) {
        if (!MakeLocale(c.name, c.decimalPoint, c.codeSet))
            continue;
        ++made;
        UseLocale(c.name);
        SetDecimalSeparator(',');
        ReadAgain();
        EXPECT_EQ(DecimalSeparator(), '.') << c.name;
    }
    if (made == 0)
        GTEST_SKIP() << "localedef cannot build locales here (the locales package is missing)";
}

TEST_F(UserLocale, ALocaleThatCannotBeReadGivesAFullStop) {
    UseLocale("zz_NOWHERE.UTF-8");
    SetDecimalSeparator(',');
    ReadAgain();
    EXPECT_EQ(DecimalSeparator(), '.');
}

} // namespace
} // namespace velmora
