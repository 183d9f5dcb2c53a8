// Test support for the workbook writer: small BIFF8 workbooks built at test time, the two
// independent readers (FreeXL in process, python3-xlrd as a subprocess) and a check of the
// stream structure that readers do not look at (offsets, row index, string index).
#pragma once

#include "platform/workbookwriter/WorkbookWriter.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wbtest {

using Bytes = std::vector<std::uint8_t>;

// ---- Building workbooks ----

Bytes Rec(std::uint16_t type, const Bytes& data);
Bytes U16(std::uint32_t v);
Bytes U32(std::uint32_t v);
Bytes Cat(std::initializer_list<Bytes> parts);

Bytes NumberCell(std::uint16_t row, std::uint16_t col, double value, std::uint16_t xf = 15);
Bytes LabelSstCell(std::uint16_t row, std::uint16_t col, std::uint32_t isst, std::uint16_t xf = 15);
Bytes BlankCell(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 15);
Bytes RowRecord(std::uint16_t row, std::uint16_t firstCol, std::uint16_t lastColPlus1);
Bytes Dimensions(std::uint32_t firstRow, std::uint32_t lastRowPlus1, std::uint16_t firstCol,
                 std::uint16_t lastColPlus1);
Bytes FormulaCell(std::uint16_t row, std::uint16_t col, const Bytes& rgce, double value = 0);

struct BuiltSheet {
    std::string name;
    std::vector<Bytes> records; // between BOF and EOF
    std::uint8_t kind = 0;      // BOUNDSHEET dt
    std::uint16_t bofKind = 0x0010;
};

struct BuiltBook {
    std::vector<BuiltSheet> sheets;
    std::vector<std::string> strings; // shared strings, UTF-8
    std::vector<Bytes> extraGlobals;  // records placed just before the globals' EOF
    std::vector<Bytes> firstGlobals;  // records placed just after the globals' BOF
    bool dateXf = true;               // XF 16 shows a date (built-in format 14)
    bool date1904 = false;
};

Bytes BuildStream(const BuiltBook& book);
Bytes WrapCompound(const Bytes& stream, const std::string& streamName = "Workbook",
                   const std::map<std::string, Bytes>& otherStreams = {});

// A worksheet of titles and rows: each cell a number, a text (shared string index into
// `strings`, added as needed) or nothing. Writes INDEX and DBCELL placeholders when asked.
struct Value {
    enum Kind { None, Num, Str } kind = None;
    double number = 0;
    std::string text;
    Value() = default;
    Value(double n) : kind(Num), number(n) {}
    Value(const char* s) : kind(Str), text(s) {}
};
BuiltSheet GridSheet(const std::string& name, const std::vector<std::vector<Value>>& rows,
                     std::vector<std::string>& strings, bool withIndex,
                     std::vector<Bytes> extra = {});

// ---- Files ----

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
std::string FixturePath(const std::string& name);

// ---- Reading back ----

// One worksheet as a reader sees it: each cell's text as "n:<%.17g>", "s:<text>", "b:0|1",
// "t:<date text>" (FreeXL), "d:<serial>" (xlrd), "e:<code>", "blank" or "" (no cell).
struct Grid {
    std::string name;
    std::size_t rows = 0; // the reader's own row and column counts
    std::size_t cols = 0;
    std::vector<std::vector<std::string>> cells;
    std::vector<std::vector<int>> xfs; // xlrd only; -1 where no cell
    const std::string& At(std::size_t r, std::size_t c) const;
};
using Book = std::vector<Grid>;

Book ReadWithFreexl(const std::string& path);
Book ReadWithXlrd(const std::string& path);
std::string Escape(const std::string& text);

// What each reader shows for a value that the writer wrote.
std::string FreexlText(const velmora::workbook::CellValue& v);
std::string XlrdText(const velmora::workbook::CellValue& v);

// The table a reader should show after an edit, from the one it showed before. `appendedRow` is
// the row the writer reported for an Append.
Book Expected(const Book& before, const velmora::workbook::RowEdit& edit, std::uint32_t appendedRow,
              bool xlrd);
// Compares two books cell by cell after dropping trailing empty cells and rows; an expected xf of
// -2 matches any. Returns an empty text when equal, else the first difference.
std::string Compare(const Book& expected, const Book& actual, bool compareXf);

// ---- Structure ----

// Checks what readers ignore: BOUNDSHEET offsets, DIMENSIONS covering every cell, ROW records
// covering their cells, INDEX and DBCELL positions, EXTSST positions, SST counts and string
// indices. The row index is checked for the edited sheet only: other writers' own may be loose.
// Returns an empty text when the stream is consistent. Sheet names must be ASCII here.
std::string CheckStructure(const Bytes& file, const std::string& sheet);

// The compound file's streams other than the workbook stream, by path.
std::map<std::string, Bytes> OtherStreams(const Bytes& file);

} // namespace wbtest
