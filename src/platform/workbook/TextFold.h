// Comparing names with letter case ignored, by the case rules of the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace velmora::workbook {

// Each character of the UTF-8 text mapped to its upper case and back to lower case, by the
// user's locale (LC_ALL, LC_CTYPE, LANG) when that is a UTF-8 locale, else by C.UTF-8, so
// that letters beyond ASCII fold too. Bytes that are not UTF-8 stay as they are.
std::u32string CaseFolded(std::string_view utf8);

bool SameTextIgnoringCase(std::string_view a, std::string_view b);

} // namespace velmora::workbook
