/*
 * Checks how result lines are joined with CR LF and how UTF-8 text becomes code page bytes. Case
 * tables drive one test of each function, with the case name printed on failure. Two further tests
 * cover repeated appends, where each result is the next input, and a long conversion.
 */
#include "results/ResultText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::results::AppendLine;
using velmora::results::ToAnsi;

struct AppendCase {
    const char* name;
    std::string text;
    std::string line;
    std::string expected;
};

// Empty text or text ending in CR LF gets the line plus a break; other text gets a break, then the
// line with none after it.
TEST(AppendLine, FollowsTheEndOfTheText) {
    const std::vector<AppendCase> cases = {
        {"empty text", "", "L1", "L1\r\n"},
        {"after a line break", "L1\r\n", "L2", "L1\r\nL2\r\n"},
        {"after a line without break", "L3", "L4", "L3\r\nL4"},
        {"typed text on the last line", "L1\r\nabc", "L", "L1\r\nabc\r\nL"},
        {"after an empty line", "x\r\n\r\n", "L", "x\r\n\r\nL\r\n"},
        {"a lone CR is no line break", "x\r", "L", "x\r\r\nL"},
        {"a lone LF is no line break", "x\n", "L", "x\n\r\nL"},
        {"an empty line", "", "", "\r\n"},
        {"an empty line after open text", "a", "", "a\r\n"},
        {"tabs and spaces kept", "", " 116.5\t39.9\t\t1234.56 ", " 116.5\t39.9\t\t1234.56 \r\n"},
        {"Chinese text", "经度\r\n", "纬度\t1", "经度\r\n纬度\t1\r\n"},
    };
    for (const AppendCase& c : cases) {
        // AppendLine changes its first argument in place, so each const case needs a copy.
        std::string text = c.text;
        AppendLine(text, c.line);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(AppendLine, OnceTheBreakIsGoneEveryLineGoesAfterOneOfItsOwn) {
    std::string text;
    for (const char* line : {"L1", "L2", "L3"}) {
        AppendLine(text, line);
    }
    EXPECT_EQ(text, "L1\r\nL2\r\nL3\r\n");
    // Both CR and LF must go: the text then ends in "L3", so L4 gets its break in front and leaves
    // the end open for L5.
    text.erase(text.size() - 2); // the user deletes the final line break
    AppendLine(text, "L4");
    AppendLine(text, "L5");
    EXPECT_EQ(text, "L1\r\nL2\r\nL3\r\nL4\r\nL5");
}

struct AnsiCase {
    const char* name;
    std::string utf8;
    std::string expected;
};

// A valid character the code page lacks gives one "?", however many bytes it has; a cut-short
// sequence gives one per byte.
TEST(ToAnsi, GivesTheCodePageBytes) {
    const std::vector<AnsiCase> cases = {
        {"empty", "", ""},
        {"ASCII with controls", "116.5\t39.9\t1234.56\r\n", "116.5\t39.9\t1234.56\r\n"},
        {"double-byte characters", "经度\t纬度", "\xBE\xAD\xB6\xC8\t\xCE\xB3\xB6\xC8"},
        {"mixed", "文本文件(*.txt)", "\xCE\xC4\xB1\xBE\xCE\xC4\xBC\xFE(*.txt)"},
        {"single-byte euro sign", "\xE2\x82\xAC", "\x80"},
        {"Latin letter the code page holds", "\xC3\xA9", "\xA8\xA6"},
        {"a character the code page lacks", "a\xF0\x9F\x98\x80z", "a?z"},
        {"a lacking character among others", "经\xE0\xB8\x81度", "\xBE\xAD?\xB6\xC8"},
        {"a malformed byte", "a\xFFz", "a?z"},
        {"a sequence cut short at the end", "a\xE7\xBB", "a??"},
        {"a lone continuation byte", "\x80x", "?x"},
    };
    for (const AnsiCase& c : cases) {
        EXPECT_EQ(ToAnsi(c.utf8), c.expected) << c.name;
    }
}

TEST(ToAnsi, ConvertsLongTextsWhole) {
    std::string utf8;
    std::string expected;
    // Each round adds 7 UTF-8 bytes but 5 converted ones, so 70000 bytes must become 50000.
    for (int i = 0; i < 10000; ++i) {
        utf8 += "经度 ";
        expected += "\xBE\xAD\xB6\xC8 ";
    }
    EXPECT_EQ(ToAnsi(utf8), expected);
}

} // namespace
