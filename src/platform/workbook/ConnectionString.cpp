/*
 * Splits a connection string into keyword and value pairs in one left-to-right pass, looks a
 * keyword up among them, and quotes a value so that the parser reads it back unchanged. One index
 * moves over the text; each round of the outer loop takes one pair and ends just past its
 * semicolon. A syntax error leaves by an exception, so no partial list is returned.
 */
#include "platform/workbook/ConnectionString.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/workbook/Provider.h"
#include "platform/workbook/TextFold.h"

namespace velmora::workbook {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

[[noreturn]] void Malformed() {
    RaiseProviderFailure(std::string(catalogue::ProviderBadSettings));
}

} // namespace

std::vector<ConnectionSetting> ParseConnectionString(std::string_view text) {
    std::vector<ConnectionSetting> settings;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Keyword: up to a single "="; "==" stands for an equals sign inside it.
        std::string keyword;
        bool sawEquals = false;
        while (i < n) {
            if (text[i] == '=') {
                // Doubled signs are paired from the left, so "a===b" gives the keyword "a=" and
                // the value "b".
                if (i + 1 < n && text[i + 1] == '=') {
                    keyword += '=';
                    i += 2;
                    continue;
                }
                sawEquals = true;
                ++i;
                break;
            }
            if (text[i] == ';') {
                break;
            }
            keyword += text[i++];
        }
        // This is a view of keyword, so it has to be copied into the result before the round ends.
        std::string_view key = Trimmed(keyword);
        if (!sawEquals) {
            if (!key.empty()) {
                Malformed();
            }
            ++i; // an empty pair, or the end
            continue;
        }
        if (key.empty()) {
            Malformed();
        }
        // Value: quoted, or up to the next semicolon.
        while (i < n && IsBlank(text[i])) {
            ++i;
        }
        std::string value;
        // A quotation mark counts only as the first character of a value: in a=b"c it is plain
        // text.
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    // 'it''s' yields it's; a mark without a twin after it closes the value.
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                value += text[i++];
            }
            if (!closed) {
                Malformed();
            }
            while (i < n && IsBlank(text[i])) {
                ++i;
            }
            if (i < n && text[i] != ';') {
                Malformed();
            }
        } else {
            const std::size_t start = i;
            while (i < n && text[i] != ';') {
                ++i;
            }
            value = std::string(Trimmed(text.substr(start, i - start)));
        }
        // At the end of the text this takes i to n + 1, which the i < n test still stops on.
        ++i; // the semicolon
        settings.push_back({std::string(key), std::move(value)});
    }
    return settings;
}

std::optional<std::string> FindSetting(const std::vector<ConnectionSetting>& settings,
                                       std::string_view keyword) {
    std::optional<std::string> found;
    // There is no early exit: with "a=1;A=2" a search for a goes on to 2. A keyword set to nothing
    // gives an empty string, not nullopt.
    for (const ConnectionSetting& s : settings) {
        if (SameTextIgnoringCase(s.keyword, keyword)) {
            found = s.value;
        }
    }
    return found;
}

std::string QuotedConnectionValue(std::string_view value) {
    std::string out;
    // Room for the text and its two outer marks; each inner mark takes one more, as a"b becomes
    // "a""b".
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

} // namespace velmora::workbook
