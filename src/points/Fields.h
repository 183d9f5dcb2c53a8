// The fields of the point list: one a worksheet column, reading the cell of the current
// record by the column's kind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/workbook/Table.h"
#include "sampling/Roles.h"

namespace velmora {

class DetailCore;

// A field bound to its data set's current record. Fields live from an open of their data
// set until the next open or the data set's end; read while the set is closed they raise
// "Cannot perform this operation on a closed dataset".
class TRecordField : public TField {
public:
    const std::string& FieldName() const { return name_; }
    // The name with letter case folded, for finding the field by name.
    const std::u32string& FoldedName() const { return folded_; }
    workbook::FieldType DataType() const { return type_; }
    std::int32_t Index() const { return index_; }

    // The cell as text: a number as its general text with 15 digits, a text or date as it
    // stands, an empty cell as the empty text.
    std::string StringValue() override;
    // True when the current record's cell holds no value.
    bool IsNull();

    // A record's cell as the grid shows it, and whether it stands right-aligned (numbers).
    std::string DisplayText(std::int32_t record) const;
    bool RightAligned() const { return type_ == workbook::FieldType::Float; }

    // The text of a cell by the rules of StringValue.
    static std::string CellText(const workbook::CellView& cell);

protected:
    TRecordField(DetailCore& dataSet, std::int32_t index, std::string name,
                 workbook::FieldType type);
    workbook::CellView CurrentCell() const;

private:
    DetailCore& dataSet_;
    std::int32_t index_;
    std::string name_;
    std::u32string folded_;
    workbook::FieldType type_;
};

// A column of numbers: an empty cell reads as 0.0.
class TFloatField final : public TRecordField {
public:
    TFloatField(DetailCore& dataSet, std::int32_t index, std::string name);
    double FloatValue() override;
};

// A column of texts, or of mixed kinds: the cell's text read as a number text, rounded to
// a double; an empty cell is the empty text and fails like any text that is no number.
class TStringField final : public TRecordField {
public:
    TStringField(DetailCore& dataSet, std::int32_t index, std::string name);
    double FloatValue() override;
};

// A column of dates and times: the day count from 1899-12-30 with the time as its
// fraction; an empty cell reads as 0.0.
class TDateTimeField final : public TRecordField {
public:
    TDateTimeField(DetailCore& dataSet, std::int32_t index, std::string name);
    double FloatValue() override;
};

} // namespace velmora
