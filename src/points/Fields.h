// The fields of the point list: one a worksheet column, reading the cell of the current
// record by the column's kind, and taking typed text into it by the same kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/workbook/Table.h"
#include "sampling/Roles.h"

namespace velmora {

class DetailCore;

// A cell's value that owns its text, as typed text becomes it.
struct FieldValue {
    workbook::CellType type = workbook::CellType::Empty;
    double number = 0.0;
    std::string text;
    workbook::CellView View() const { return {type, number, text}; }
};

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

    // Writes typed text into the current record's cell, read by the field's kind; the record
    // goes into editing first. Empty text leaves the cell without a value. A text that the
    // kind refuses raises the kind's failure and changes nothing.
    void SetText(std::string_view text);
    // What typed text gives, or the kind's failure.
    virtual FieldValue ValueFromText(std::string_view text) const = 0;
    // Whether the grid's cell editor takes the character as typed into this field.
    virtual bool IsValidChar(char32_t c) const {
        (void)c;
        return true;
    }

    // A record's cell as the grid shows it, and whether it stands right-aligned (numbers).
    std::string DisplayText(std::int32_t record) const;
    bool RightAligned() const {
        return type_ == workbook::FieldType::Float || type_ == workbook::FieldType::Currency;
    }

    // The text of a cell by the rules of StringValue.
    static std::string CellText(const workbook::CellView& cell);

protected:
    TRecordField(DetailCore& dataSet, std::int32_t index, std::string name,
                 workbook::FieldType type);
    workbook::CellView CurrentCell() const;
    // A cell as this field shows it.
    virtual std::string TextOf(const workbook::CellView& cell) const { return CellText(cell); }

private:
    DetailCore& dataSet_;
    std::int32_t index_;
    std::string name_;
    std::u32string folded_;
    workbook::FieldType type_;
};

// A column of numbers: an empty cell reads as 0.0. Typed text is a number text with the
// current decimal separator; the cell editor takes only digits, signs, E and the separator.
class TFloatField : public TRecordField {
public:
    TFloatField(DetailCore& dataSet, std::int32_t index, std::string name);
    double FloatValue() override;
    FieldValue ValueFromText(std::string_view text) const override;
    bool IsValidChar(char32_t c) const override;

protected:
    TFloatField(DetailCore& dataSet, std::int32_t index, std::string name,
                workbook::FieldType type);
};

// A column of amounts: a number column in all but its kind.
class TCurrencyField final : public TFloatField {
public:
    TCurrencyField(DetailCore& dataSet, std::int32_t index, std::string name);
};

// A column of texts, or of mixed kinds: the cell's text read as a number text, rounded to
// a double; an empty cell is the empty text and fails like any text that is no number.
class TStringField final : public TRecordField {
public:
    TStringField(DetailCore& dataSet, std::int32_t index, std::string name);
    double FloatValue() override;
    FieldValue ValueFromText(std::string_view text) const override;
};

// A column of dates and times: the day count from 1899-12-30 with the time as its
// fraction; an empty cell reads as 0.0. Typed text takes the forms the grid shows:
// YYYY-MM-DD, YYYY-MM-DD HH:MM:SS and HH:MM:SS (seconds may be left out).
class TDateTimeField final : public TRecordField {
public:
    TDateTimeField(DetailCore& dataSet, std::int32_t index, std::string name);
    double FloatValue() override;
    FieldValue ValueFromText(std::string_view text) const override;
};

// A column of true-or-false values, held as the numbers 1 and 0 and shown as True and
// False. Typed text is True or False or the start of one, letter case ignored.
class TBooleanField final : public TRecordField {
public:
    TBooleanField(DetailCore& dataSet, std::int32_t index, std::string name);
    double FloatValue() override;
    FieldValue ValueFromText(std::string_view text) const override;

protected:
    std::string TextOf(const workbook::CellView& cell) const override;
};

} // namespace velmora
