// Reads one worksheet of an .xls workbook (BIFF 2 to 8, as FreeXL reads them) into a table.
#pragma once

#include <chrono>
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
//
// FreeXL, which crashes on some damaged files, reads the workbook in a child process of its
// own: whatever it does there, this process only decodes what the child sends, every count
// and length checked, and a child that dies, stops answering or sends anything malformed
// makes the workbook damaged.
Table ReadWorksheet(const std::string& path, std::string_view sheetName,
                    std::string* foundName = nullptr);

// The child process and the decoding of what it sends, open to tests and fuzzing.
namespace isolation {

// What a child runs in place of FreeXL's read, given its end of the socket and the path.
using ChildWork = void (*)(int socket, const std::string& path);

struct Options {
    ChildWork work = nullptr; // none: FreeXL's read
    // How long the child may send nothing before it is killed; zero: by the file's size.
    std::chrono::milliseconds silenceLimit{0};
    std::string* received = nullptr; // when given, gets every byte that the child sent
};

// ReadWorksheet after its checks of the file: the child's read, decoded.
Table ReadInChild(const std::string& path, std::string_view sheetName, std::string* foundName,
                  const Options& options);

// Decodes bytes as if a child had sent them; the worksheet chosen is told to nobody.
Table DecodeWorksheet(std::string_view bytes, const std::string& path, std::string_view sheetName,
                      std::string* foundName = nullptr);

} // namespace isolation

// The day count of a date-time cell's text from 1899-12-30, the time as the fraction of a
// day, as the class library holds dates; 0.0 for a text that is none of the three forms.
double DateTimeSerial(CellType type, std::string_view text);

} // namespace velmora::workbook
