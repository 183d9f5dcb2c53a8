// Feeds the table of requests in numtext_cases.txt through the numtext tool in one run and
// checks every answer, so that the tool itself, its protocol and the rules behind it are held
// to the same table a checker outside the unit tests would use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One request of the table with the answer expected for it. The line number is that of the
// request, counted from 1, and only serves failure messages. The answer stays empty when no answer
// line follows, so the tool must then print an empty line.
struct Case {
    int line;
    std::string request;
    std::string answer;
};

// \t, \\ and \xHH as the table's header describes.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing after it to escape and is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[i + 1] == 't') {
            out += '\t';
            ++i;
        } else if (text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
            // For \x41 the bound above guarantees both digits; stoi reads "41" in base 16 and
            // gives 65, the letter A. Adding 3 here and 1 in the loop header passes all four
            // characters.
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            ADD_FAILURE() << "unknown escape in: " << text;
        }
    }
    return out;
}

std::vector<Case> ReadCases(const char* path) {
    std::ifstream in(path);
    // A fatal ASSERT cannot be used in a function that returns a value. An unreadable file yields
    // no cases, and the caller stops on that.
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<Case> cases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("> ", 0) == 0) {
            cases.push_back({number, Unescape(line.substr(2)), {}});
        } else if (line.rfind("< ", 0) == 0 && !cases.empty()) {
            // An answer belongs to the latest request. One that comes before any request falls
            // through to the failure below.
            cases.back().answer = Unescape(line.substr(2));
        } else {
            ADD_FAILURE() << path << ":" << number << ": not a request or an answer";
        }
    }
    return cases;
}

// Within single quotes the shell treats only the quote itself specially, so each one closes the
// quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(NumtextTool, AnswersEveryRequestOfTheTable) {
    const std::vector<Case> cases = ReadCases(NUMTEXT_CASES);
    ASSERT_FALSE(cases.empty());

    char inputPath[] = "/tmp/numtext_requests_XXXXXX";
    // mkstemp creates the file and writes its real name over the six X's. The descriptor is not
    // needed, because the stream below opens the file by name.
    const int fd = mkstemp(inputPath);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner scope closes and so flushes this stream before the shell opens the file;
        // otherwise the tool could miss the last requests.
        std::ofstream input(inputPath, std::ios::binary);
        for (const Case& c : cases)
            input << c.request << '\n';
    }

    const std::string command = ShellQuoted(NUMTEXT_PATH) + " < " + ShellQuoted(inputPath);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    std::remove(inputPath);
    EXPECT_EQ(status, 0);

    std::istringstream answers(output);
    std::string answer;
    for (const Case& c : cases) {
        SCOPED_TRACE("numtext_cases.txt:" + std::to_string(c.line) + ": " + c.request);
        // Stops at the first missing answer, since the later ones would be missing too.
        ASSERT_TRUE(std::getline(answers, answer)) << "no answer";
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_FALSE(std::getline(answers, answer)) << "an answer too many: " << answer;
}

} // namespace
