// The number texts on Windows: the same rules as on Linux, here with the Windows compiler's
// run time and floating-point state, the user's locale read through the system, and the
// system's ANSI code page.
#include "sampling/NumberTexts.h"

#include "WineSupport.h"

#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::FixedText;
using velmora::FloatFromText;
using velmora::GeneralText;

TEST(NumberTextsOnWindows, ArithmeticRunsAtExtendedPrecision) {
    // The x87 unit is left at its 64-bit significand by the program's start-up code; with the
    // 53-bit setting some Windows run times choose, 1 + 2^-63 would be 1.
    volatile long double one = 1.0L;
    EXPECT_NE(one + 0x1p-63L, 1.0L);
    // 1.001 km: the extended product rounds to 1001 m, a double product to 1000.9999999999999.
    EXPECT_EQ(velmora::RoundToDouble(FloatFromText("1.001") * 1000.0L), 1001.0);
    EXPECT_THROW(FloatFromText("1e5000"), velmora::EConvertError);
    EXPECT_THROW(velmora::RoundToDouble(FloatFromText("1e400")), velmora::EOverflow);
}

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

TEST(NumberTextsOnWindows, FixedAndGeneralTextsAsOnLinux) {
    const FixedCase fixed[] = {
        {5.0, 2, "5.00"},
        {9.996, 2, "10.00"},
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {2.675, 2, "2.67"},
        {-0.004, 2, "0.00"},
        {-0.005, 2, "-0.01"},
        {1e20, 2, "1E20"},
        {1e20, 3, "1E020"},
        {1.5e20, 2, "1.5E20"},
        {2.5, 0, "3"},
        {0.1, 18, "0.100000000000000006"},
        {123.0, 18, "123.000000000000000000"},
    };
    for (const FixedCase& c : fixed) {
        EXPECT_EQ(FixedText(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
    }
    EXPECT_EQ(GeneralText(116.5, 15), "116.5");
    EXPECT_EQ(GeneralText(1.0 / 3.0, 15), "0.333333333333333");
    EXPECT_EQ(GeneralText(2.0 / 3.0, 15), "0.666666666666667");
    EXPECT_EQ(GeneralText(0.000012345, 15), "1.2345E-5");
    EXPECT_EQ(GeneralText(1e15, 15), "1E15");
    EXPECT_EQ(GeneralText(-0.0, 15), "0");
}

// Changes the user's decimal separator in the test's own Wine prefix (or user profile) and
// puts the old setting back afterwards.
class UserDecimalSeparator : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved_, 16), 0);
    }
    void TearDown() override {
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved_);
        velmora::SetDecimalSeparator('.');
    }
    static void Use(const wchar_t* setting) {
        ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, setting));
    }

private:
    wchar_t saved_[16] = {};
};

TEST_F(UserDecimalSeparator, OneSingleByteCharacterIsTakenElseAFullStop) {
    struct Case {
        const wchar_t* setting;
        char separator;
    };
    const Case cases[] = {
        {L",", ','},      {L"'", '\''}, {L".", '.'}, {L",,", '.'}, // two characters
        {L"\xFF0C", '.'}, // the full-width comma: two bytes in code page 936, none in others
        {L"\x066B", '.'}, // the Arabic decimal separator, in no ANSI code page of ours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wintest::Utf8(c.setting));
        Use(c.setting);
        EXPECT_EQ(velmora::DecimalSeparatorFromLocale(), c.separator);
    }
}

TEST_F(UserDecimalSeparator, ReadingTheLocaleMakesItsSeparatorCurrent) {
    Use(L",");
    EXPECT_EQ(velmora::DecimalSeparator(), '.') << "read only when asked";
    velmora::ReadDecimalSeparator();
    EXPECT_EQ(velmora::DecimalSeparator(), ',');
    EXPECT_EQ(FloatFromText("2,5"), 2.5L);
    EXPECT_THROW(FloatFromText("2.5"), velmora::EConvertError);
    EXPECT_EQ(FixedText(1234.5, 2), "1234,50");
    EXPECT_EQ(GeneralText(116.5, 15), "116,5");
    Use(L".");
    velmora::ReadDecimalSeparator();
    EXPECT_EQ(velmora::DecimalSeparator(), '.');
}

// What the decimals quote keeps of a character that is not a digit, by the system's ANSI code
// page: the character when it takes one byte there, nothing when it takes two, and "?" (the
// byte that the system's ANSI text holds in its place) when the code page lacks it.
std::string QuotedBySystem(const wchar_t* character) {
    char bytes[8];
    BOOL lacking = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, character, -1, bytes,
                                           sizeof bytes, nullptr, &lacking);
    if (lacking) {
        return "?";
    }
    return length - 1 == 1 ? wintest::Utf8(character) : std::string();
}

TEST(NumberTextsOnWindows, DecimalsQuoteFollowsTheSystemsAnsiCodePage) {
    // U+00E9 takes one byte in code page 1252 and two in 936; U+4E2D is two bytes in 936 and
    // missing from 1252.
    for (const wchar_t* character : {L"\x00E9", L"\x4E2D", L"\x00B7"}) {
        const std::string text = "2" + wintest::Utf8(character);
        SCOPED_TRACE(text);
        try {
            velmora::DecimalsFromText(text);
            FAIL() << "accepted " << text;
        } catch (const velmora::EConvertError& failure) {
            EXPECT_EQ(failure.Message(), "Format '%.2" + QuotedBySystem(character) +
                                             "' invalid or incompatible with argument")
                << "ANSI code page " << GetACP();
        }
    }
}

} // namespace
