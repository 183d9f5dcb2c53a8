// Reads one worksheet of an .xls workbook (BIFF 2 to 8, as FreeXL reads them) into a table.
#pragma once

#include <string>
#include <string_view>

#include "platform/workbook/Table.h"

namespace velmora::workbook {

// Fields: one a column, from column A to the last column holding a value, named by the
// first row's cell (an empty one gives F1, F2, ... by column number). Records: the rows
// below the first, up to the last row holding a value, in order; empty rows between stay.
// A column's kind comes from all its cells below the title (see FieldType); every cell
// keeps its value, whatever the kind. The worksheet's name is matched exactly, else with
// letter case ignored. Raises the provider's failure when the file is missing or
// unreadable, no workbook, damaged, password-protected, or lacks the worksheet. The
// worksheet's own name goes to foundName when that is given.
Table ReadWorksheet(const std::string& path, std::string_view sheetName,
                    std::string* foundName = nullptr);

// The day count of a date-time cell's text from 1899-12-30, the time as the fraction of a
// day, as the class library holds dates; 0.0 for a text that is none of the three forms.
double DateTimeSerial(CellType type, std::string_view text);

} // namespace velmora::workbook
