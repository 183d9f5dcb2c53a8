// A worksheet as the provider presents it: named fields of one kind each, and records of
// cells in row order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook {

// The kind of a field, decided from all the cells of its column.
enum class FieldType : std::uint8_t {
    Float,    // every cell that holds a value is a number
    Text,     // any text, a mix of kinds, or no value at all
    DateTime, // every cell that holds a value is a date, a time or both
    // Kinds that a provider may present but the FreeXL reader never gives (it reads currency
    // and true-or-false cells as numbers): their cells are numbers, true being 1 and false 0.
    Currency,
    Boolean,
};

// What one cell holds, as the workbook stores it.
enum class CellType : std::uint8_t {
    Empty,
    Number,
    Text,
    Date,     // text "YYYY-MM-DD"
    DateTime, // text "YYYY-MM-DD HH:MM:SS"
    Time,     // text "HH:MM:SS"
};

struct Field {
    std::string name;
    FieldType type = FieldType::Text;
};

// A cell read from a table; text views the table's storage and lives as long as the table
// is not changed.
struct CellView {
    CellType type = CellType::Empty;
    double number = 0.0;   // for Number
    std::string_view text; // for Text, Date, DateTime and Time
};

// Cells held row by row in 8 bytes each, texts in one shared store, so that a sheet of
// 65,536 rows costs less than its file. A number is its double; any other cell is a negative
// NaN that carries its kind and the place of its text (numbers that are NaN are kept as the
// one positive quiet NaN, so the two never meet).
class Table {
public:
    Table() = default;
    explicit Table(std::vector<Field> fields);

    std::int32_t FieldCount() const { return static_cast<std::int32_t>(fields_.size()); }
    const Field& FieldAt(std::int32_t index) const { return fields_[index]; }
    const std::vector<Field>& Fields() const { return fields_; }
    void SetFieldType(std::int32_t index, FieldType type) { fields_[index].type = type; }

    std::int32_t RecordCount() const { return recordCount_; }
    CellView Cell(std::int32_t record, std::int32_t field) const;

    // Building and changing. A record is FieldCount() cells; texts are copied.
    void Reserve(std::int32_t records, std::size_t textBytes);
    void AppendRecord(); // a record of empty cells
    void SetCell(std::int32_t record, std::int32_t field, const CellView& value);
    // A text stored once for cells that share it (a workbook's shared strings): the handle
    // that SetSharedText takes. Texts are at most MaxTextBytes long.
    using TextHandle = std::uint64_t;
    static constexpr std::size_t MaxTextBytes = (std::size_t{1} << 17) - 1;
    TextHandle StoreText(std::string_view text);
    void SetSharedText(std::int32_t record, std::int32_t field, CellType type, TextHandle text);
    void InsertRecord(std::int32_t before, const std::vector<CellView>& values);
    void ReplaceRecord(std::int32_t record, const std::vector<CellView>& values);
    void EraseRecord(std::int32_t record);

private:
    using Slot = std::uint64_t;
    Slot MakeSlot(const CellView& value);
    Slot& At(std::int32_t record, std::int32_t field) {
        return slots_[static_cast<std::size_t>(record) * fields_.size() +
                      static_cast<std::size_t>(field)];
    }

    std::vector<Field> fields_;
    std::vector<Slot> slots_;
    std::string texts_;
    std::int32_t recordCount_ = 0;
};

} // namespace velmora::workbook
