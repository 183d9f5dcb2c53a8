// Drives the dump-sheet tool over the fixtures.
#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

// Runs the dump-sheet tool as a child process and compares its exit status and whole standard
// output with expected text. DumpSheet quotes the paths, reads the pipe to its end and then
// fetches the status, in that order, and hands both back in a ToolRun. The expected output has a
// line of title:kind pairs, then one line a record with tab-separated cells. Before a cell's bar
// stand the bits of its double in hex, or the kind of failure when it does not read as a number;
// after the bar stands its text.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Quotes a path for the shell: every character kept, single quotes closed and reopened.
std::string ShellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // it's.xls becomes 'it'\''s.xls': the quote ends the string, an escaped quote follows, and
        // a new string begins.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

ToolRun DumpSheet(const std::string& path) {
    ToolRun run;
    // Standard error is thrown away, so what the tests compare is standard output alone, failure
    // messages included.
    const std::string command = ShellQuoted(DUMP_SHEET) + " " + ShellQuoted(path) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer;
    std::size_t got;
    // The length from fread is passed on because the last block is usually short and has no
    // terminator. The pipe is drained before pclose, or a tool with much to print could be cut
    // off.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.out.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code. An end other than a normal exit is reported as
    // -1, the same value as a pipe that never opened.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
}

} // namespace

TEST(DumpSheet, NumbersDatesTextsAndEmptyCellsOfAnXlwtWorkbook) {
    const ToolRun run = DumpSheet(Fixture("xlwt_points.xls"));
    EXPECT_EQ(run.status, 0);
    // The text is rounded to 15 digits while the bits keep the full value, as 0.333333333333333
    // beside 3fd5555555555555 shows. An empty cell in a float or datetime column gives zero bits
    // and no text, but in a text column a failure. Tabs, line ends and backslashes appear escaped,
    // which keeps a record on one line.
    EXPECT_EQ(run.out,
              "名称:text\t经度:float\t纬度:float\tF4:float\t日期:datetime\t备注:text\n"
              "EConvertError|点A\t405d200000000000|116.5\t4043f33333333333|39.9\t"
              "3ff0000000000000|1\t40e61da000000000|2024-01-02\tEConvertError|first\n"
              "EConvertError|点B\t3fd5555555555555|0.333333333333333\tbf1a36e2eb1c432d|-0.0001\t"
              "4000000000000000|2\t40e62570aaaaaaab|2024-03-04 12:30:00\tEConvertError|\n"
              "EConvertError|点C\t0000000000000000|\t0000000000000000|\t4008000000000000|3\t"
              "0000000000000000|\tEConvertError|tab\\there\\nline\\\\end\n"
              "EConvertError|\t0000000000000000|\t0000000000000000|\t0000000000000000|\t"
              "0000000000000000|\tEConvertError|\n"
              "EConvertError|点E\t430c6bf526340000|1E15\t437b69b4ba630f35|1.23456789012346E17\t"
              "4010000000000000|4\t40e1dd2000000000|2000-02-29\tEConvertError|end\n");
}

TEST(DumpSheet, TextCoordinatesAndAMixedColumnOfAWriteExcelWorkbook) {
    const ToolRun run = DumpSheet(Fixture("writeexcel_text_coords.xls"));
    EXPECT_EQ(run.status, 0);
    // In a text column each cell is converted on its own: 116.50 gives the bits of 116.5 yet keeps
    // its last zero, blanks around 7 are accepted, and 1e400 overflows instead of failing to
    // convert.
    EXPECT_EQ(run.out,
              "经度:text\t纬度:text\t高度:text\tName:text\tNAME:text\tΣΦΑΛΜΑ:text\tStraße:text\n"
              "405d200000000000|116.50\t4043f33333333333|39.9\t4059000000000000|100\t"
              "EConvertError|Alpha\tEConvertError|first\tEConvertError|x\tEConvertError|y\n"
              "EConvertError|abc\t4044400000000000|40.5\tEConvertError|abc\tEConvertError|Beta\t"
              "EConvertError|second\tEConvertError|\tEConvertError|\n"
              "EConvertError|\t4044800000000000|41\t4004000000000000|2.5\tEConvertError|\t"
              "EConvertError|\tEConvertError|\tEConvertError|\n"
              "EOverflow|1e400\t401c000000000000| 7 \t3fd555555555554f|0.333333333333333\t"
              "EConvertError|Delta\tEConvertError|\tEConvertError|\tEConvertError|\n"
              "8000000000000000|-0\tEConvertError|1,5\t4415af1d78b58c40|1E20\tEConvertError|\t"
              "EConvertError|\tEConvertError|\tEConvertError|\n");
}

TEST(DumpSheet, Biff5TitlesOnlyAndEmptySheetsOfGnumericWorkbooks) {
    ToolRun run = DumpSheet(Fixture("gnumeric_biff5.xls"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "经度:float\t纬度:float\t名称:text\n"
                       "405d200000000000|116.5\t4043f33333333333|39.9\tEConvertError|点A\n"
                       "c052500000000000|-73.25\t4044600000000000|40.75\tEConvertError|B\n");
    run = DumpSheet(Fixture("gnumeric_titles_only.xls"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "经度:text\t纬度:text\n");
    run = DumpSheet(Fixture("gnumeric_empty_sheet.xls"));
    EXPECT_EQ(run.status, 0);
    // A sheet without titles still prints its title line, which is then empty.
    EXPECT_EQ(run.out, "\n");
}

TEST(DumpSheet, AFailedOpenPrintsTheKindAndTheProviderText) {
    const struct {
        std::string fixture;
        std::string message;
    } cases[] = {
        {"not_a_workbook.xls", "The file '%s' is not an Excel 97-2003 workbook"},
        {"xlwt_password.xls", "The workbook '%s' is password-protected and cannot be read"},
        {"writeexcel_empty_text.xls", "The workbook '%s' is damaged and cannot be read"},
        {"missing.xls", "The workbook '%s' does not exist or cannot be read"},
    };
    for (const auto& c : cases) {
        const std::string path = Fixture(c.fixture);
        const ToolRun run = DumpSheet(path);
        EXPECT_EQ(run.status, 1) << c.fixture;
        std::string message = c.message;
        // The marker is replaced by the same path the tool was given. Each message in the table
        // must contain %s, since replace throws when find comes back empty-handed; the message
        // without a path is therefore checked after the loop.
        message.replace(message.find("%s"), 2, path);
        EXPECT_EQ(run.out, "EOleException: " + message + "\n");
    }
    const ToolRun run = DumpSheet(Fixture("writeexcel_no_sheet1.xls"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "EOleException: The workbook has no worksheet named 'Sheet1'\n");
}

TEST(DumpSheet, PathsWithSemicolonsAndQuotesOpen) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char name[] = "/tmp/dump_sheet_test_XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    // Unquoted, each of these names would be split or misread by the shell; the last one also
    // exercises the closing and reopening of quotes in ShellQuoted.
    for (const std::string file : {"a;b.xls", "say \"hi\".xls", "it's.xls"}) {
        std::filesystem::copy_file(Fixture("gnumeric_biff5.xls"), dir / file);
        const ToolRun run = DumpSheet((dir / file).string());
        EXPECT_EQ(run.status, 0) << file;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "经度:float\t纬度:float\t名称:text");
    }
    std::filesystem::remove_all(dir);
}
