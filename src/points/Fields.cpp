#include "points/Fields.h"

#include "platform/workbook/TextFold.h"
#include "platform/workbook/WorkbookReader.h"
#include "points/DetailCore.h"
#include "sampling/NumberTexts.h"

namespace velmora {

using workbook::CellType;
using workbook::CellView;

TRecordField::TRecordField(DetailCore& dataSet, std::int32_t index, std::string name,
                           workbook::FieldType type)
    : dataSet_(dataSet), index_(index), name_(std::move(name)),
      folded_(workbook::CaseFolded(name_)), type_(type) {}

CellView TRecordField::CurrentCell() const {
    return dataSet_.CurrentCell(index_);
}

std::string TRecordField::CellText(const CellView& cell) {
    switch (cell.type) {
    case CellType::Empty:
        return std::string();
    case CellType::Number:
        return GeneralText(cell.number, 15);
    default:
        return std::string(cell.text);
    }
}

std::string TRecordField::StringValue() {
    return CellText(CurrentCell());
}

bool TRecordField::IsNull() {
    return CurrentCell().type == CellType::Empty;
}

std::string TRecordField::DisplayText(std::int32_t record) const {
    return CellText(dataSet_.CellAt(record, index_));
}

TFloatField::TFloatField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TRecordField(dataSet, index, std::move(name), workbook::FieldType::Float) {}

double TFloatField::FloatValue() {
    const CellView cell = CurrentCell();
    return cell.type == CellType::Number ? cell.number : 0.0;
}

TStringField::TStringField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TRecordField(dataSet, index, std::move(name), workbook::FieldType::Text) {}

double TStringField::FloatValue() {
    return RoundToDouble(FloatFromText(StringValue()));
}

TDateTimeField::TDateTimeField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TRecordField(dataSet, index, std::move(name), workbook::FieldType::DateTime) {}

double TDateTimeField::FloatValue() {
    const CellView cell = CurrentCell();
    return workbook::DateTimeSerial(cell.type, cell.text);
}

} // namespace velmora
