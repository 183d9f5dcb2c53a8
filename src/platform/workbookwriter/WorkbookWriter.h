// Writes posted, added and deleted records of a worksheet back into an Excel 97-2003 (.xls)
// workbook, one row at a time. Only the worksheet's cell table, its used range and row index, the
// worksheet offsets and the shared strings change; every other record, worksheet and stream of
// the file is kept. The new file replaces the old one only when it is complete on disk.
//
// Failures are EOleException with the provider's text (status E_FAIL, source
// "Velmora workbook provider"); a failure leaves the file as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook {

// The value of one cell as it is written.
class CellValue {
public:
    enum class Kind { Empty, Number, Text, Boolean, DateTime };

    CellValue() = default; // no value: the cell is left without a cell record
    static CellValue Empty() { return {}; }
    static CellValue Number(double value);
    // UTF-8 text, at most 4096 UTF-16 units; an empty text is written as no value.
    static CellValue Text(std::string value);
    static CellValue Boolean(bool value);
    // A date and time as days since 1899-12-30 with the time as the fraction; written as a number
    // in the workbook's date system, in a cell whose format shows a date and time.
    static CellValue DateTime(double days);

    Kind GetKind() const noexcept { return kind_; }
    double GetNumber() const noexcept { return number_; } // Number and DateTime
    const std::string& GetText() const noexcept { return text_; }
    bool GetBoolean() const noexcept { return number_ != 0.0; }

private:
    Kind kind_ = Kind::Empty;
    double number_ = 0.0;
    std::string text_;
};

// One cell of an edited or added row: worksheet column (0 = A) and value.
struct ColumnValue {
    std::uint16_t column = 0;
    CellValue value;
};

// What happens to a worksheet. Rows are worksheet rows: row 0 is the title row, records are 1..
enum class RowEditKind {
    Replace,      // the listed columns of `row` get the given values; other cells stay
    InsertBefore, // a new row with the given values goes before `row`; the rows below move down
    Append,       // the given values go into the row after the last row holding a value
    Delete,       // `row` is removed and the rows below move up
};

struct RowEdit {
    RowEditKind kind = RowEditKind::Replace;
    std::string sheet; // worksheet name, UTF-8
    std::uint32_t row = 0;
    std::vector<ColumnValue> cells;
};

// The rewritten file and the worksheet row that the edit wrote (for Append, the new row).
struct RewriteResult {
    std::vector<std::uint8_t> file;
    std::uint32_t row = 0;
};

// Applies the edit to a workbook held in memory and returns the new file's bytes. `displayName`
// names the workbook in failure texts.
RewriteResult RewriteWorkbook(const std::vector<std::uint8_t>& file, std::string_view displayName,
                              const RowEdit& edit);

// Applies the edit to the workbook file at `path`: the new file is written beside it, flushed and
// renamed over it, keeping its permissions. Returns the row that was written.
std::uint32_t ApplyRowEdit(const std::string& path, const RowEdit& edit);

// The provider's operations, by the list's names for them.
void ReplaceRowCells(const std::string& path, const std::string& sheet, std::uint32_t row,
                     std::vector<ColumnValue> cells);
void InsertRowBefore(const std::string& path, const std::string& sheet, std::uint32_t row,
                     std::vector<ColumnValue> cells);
std::uint32_t AppendRow(const std::string& path, const std::string& sheet,
                        std::vector<ColumnValue> cells);
void DeleteRow(const std::string& path, const std::string& sheet, std::uint32_t row);

// Stages of writing a file, in order, for tests that interrupt a write.
enum class WriteStage {
    Read,        // the old file is read and the new one is built in memory
    TempCreated, // the new file exists beside the old one, empty
    HalfWritten, // half of the new file is written
    Written,     // all of it is written, not yet flushed
    Flushed,     // flushed to the disk and closed
    Renamed,     // renamed over the old file
};

// Called at each stage. A hook may throw, end the process, or return an errno value to make the
// stage fail as if the system had reported that error (0: go on). Tests only.
using WriteStageHook = std::function<int(WriteStage)>;
void SetWriteStageHookForTesting(WriteStageHook hook);

} // namespace velmora::workbook
