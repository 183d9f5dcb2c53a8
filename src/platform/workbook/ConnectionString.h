// Connection settings in the OLE DB syntax: keyword=value pairs separated by semicolons.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook {

struct ConnectionSetting {
    std::string keyword; // as written, blanks around it removed; "==" read as "="
    std::string value;   // quotes removed, doubled quotes read as one
};

// Reads the pairs in order. Blanks around keywords and values are dropped; a value may be
// enclosed in double or single quotation marks, the mark doubled inside, and then holds
// semicolons and blanks at either end. Empty pairs are skipped. Raises the provider's
// failure for a pair without "=", an empty keyword, an unclosed quotation or text after one.
std::vector<ConnectionSetting> ParseConnectionString(std::string_view text);

// The value of a keyword, compared without regard to letter case; the last pair wins, as
// OLE DB has it.
std::optional<std::string> FindSetting(const std::vector<ConnectionSetting>& settings,
                                       std::string_view keyword);

// A value written for a connection string: enclosed in double quotation marks, every double
// quotation mark inside doubled, so that semicolons, quotes and blanks stay in it.
std::string QuotedConnectionValue(std::string_view value);

} // namespace velmora::workbook
