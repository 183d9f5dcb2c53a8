// numtext: answers number-text requests, one a line on standard input, one answer a line.
//
//   sep C            C becomes the decimal separator                  -> ok
//   int TEXT         IntFromText                                      -> ok VALUE
//   float TEXT       FloatFromText rounded to a double (a text cell)   -> ok HEX
//   height TEXT      FloatFromText x 1000 at 64 bits, rounded once     -> ok HEX
//   fixed HEX TEXT   elevation text of the double HEX, decimals TEXT   -> ok TEXT
//   general P HEX    general text with precision P                    -> ok TEXT
//
// TEXT is the rest of the line, verbatim (spaces kept, may be empty); HEX is the 16 hex digits
// of a double's bit pattern (answered in upper case). A line ends at LF; a CR before it belongs
// to the line ending. A failure answers its kind and message ("EConvertError '' is not a valid
// integer value"); a request this tool does not understand answers "error" and what is wrong.
#include "platform/sysutils/SysUtils.h"
#include "sampling/NumberTexts.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace {

struct BadRequest {
    std::string what;
};

bool ParseHex(std::string_view hex, double& value) {
    std::uint64_t bits = 0;
    if (hex.size() != 16)
        return false;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    if (ec != std::errc() || end != hex.data() + hex.size())
        return false;
    value = std::bit_cast<double>(bits);
    return true;
}

std::string Hex(double value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llX",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return buffer;
}

// Splits "WORD REST" at the first space: REST is everything after that one space.
std::string_view NextWord(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

double HexArgument(std::string_view hex) {
    double value = 0;
    if (!ParseHex(hex, value))
        throw BadRequest{"'" + std::string(hex) + "' is not 16 hex digits"};
    return value;
}

std::string Answer(std::string_view line) {
    std::string_view rest = line;
    const std::string_view request = NextWord(rest);
    if (request == "sep") {
        if (rest.size() != 1)
            throw BadRequest{"sep takes one character"};
        velmora::SetDecimalSeparator(rest[0]);
        return "ok";
    }
    if (request == "int")
        return "ok " + std::to_string(velmora::IntFromText(rest));
    if (request == "float")
        return "ok " + Hex(velmora::RoundToDouble(velmora::FloatFromText(rest)));
    if (request == "height")
        return "ok " + Hex(velmora::RoundToDouble(velmora::FloatFromText(rest) * 1000.0L));
    if (request == "fixed") {
        const double value = HexArgument(NextWord(rest));
        return "ok " + velmora::ElevationText(value, rest);
    }
    if (request == "general") {
        const std::string_view digits = NextWord(rest);
        int precision = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), precision);
        if (ec != std::errc() || end != digits.data() + digits.size() || precision < 1 ||
            precision > 18)
            throw BadRequest{"precision must be 1 to 18"};
        return "ok " + velmora::GeneralText(HexArgument(rest), precision);
    }
    throw BadRequest{"unknown request '" + std::string(request) + "'"};
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string answer;
        try {
            answer = Answer(line);
        } catch (const velmora::Exception& e) {
            answer = std::string(e.ClassName()) + " " + e.Message();
        } catch (const BadRequest& e) {
            answer = "error " + e.what;
        }
        // Flushed per line, so that a caller can hold a conversation over a pipe.
        std::cout << answer << '\n' << std::flush;
    }
    return 0;
}
