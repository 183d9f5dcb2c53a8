// The one statement the provider runs: every column of one worksheet.
#pragma once

#include <string>
#include <string_view>

namespace velmora::workbook {

// Reads "Select * from [NAME$]" with any letter case in the keywords and any blanks (spaces,
// tabs, line breaks) between the parts and around the whole; gives NAME, which picks the
// worksheet. Raises the provider's failure for any other statement.
std::string WorksheetOfStatement(std::string_view statement);

} // namespace velmora::workbook
