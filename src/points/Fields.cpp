/*
 * Turns cells into texts and numbers, and typed text into cells, by the kind of the column. A
 * field stores only its column index and asks the data set for the cell at each read, so it
 * follows the current record without being told. For writing, SetText has the kind's ValueFromText
 * parse the text and then hands the result to the data set, which starts the edit. Parsing comes
 * first throughout, so refused text never reaches the record.
 */
#include "points/Fields.h"

#include <cstdio>
#include <optional>

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/TextFold.h"
#include "platform/workbook/WorkbookReader.h"
#include "points/DetailCore.h"
#include "sampling/NumberTexts.h"

namespace velmora {

using workbook::CellType;
using workbook::CellView;

// The folding reads name_, not the parameter, which has been moved from by then; this relies on
// name_ being declared before folded_.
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

// TextOf is virtual: a boolean column gives its words here, the other kinds the plain CellText.
std::string TRecordField::StringValue() {
    return TextOf(CurrentCell());
}

bool TRecordField::IsNull() {
    return CurrentCell().type == CellType::Empty;
}

// The closed-set failure takes precedence over a parse failure, so the check stands first. The
// parsed value is kept in a local because View refers to its content while the data set takes it.
void TRecordField::SetText(std::string_view text) {
    dataSet_.CheckActiveForField();
    const FieldValue value = ValueFromText(text);
    dataSet_.SetFieldValue(index_, value.View());
}

// Goes through CellAt, not CurrentCell, so it works for any record and does not raise while the
// set is closed.
std::string TRecordField::DisplayText(std::int32_t record) const {
    return TextOf(dataSet_.CellAt(record, index_));
}

// ---- numbers ----

TFloatField::TFloatField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TRecordField(dataSet, index, std::move(name), workbook::FieldType::Float) {}

// Lets a derived kind keep the number behaviour under its own field type, which DataType and
// RightAligned report.
TFloatField::TFloatField(DetailCore& dataSet, std::int32_t index, std::string name,
                         workbook::FieldType type)
    : TRecordField(dataSet, index, std::move(name), type) {}

// A cell that is not a number, such as a text in a number column, reads as 0.0 like an empty one;
// IsNull tells the empty one apart.
double TFloatField::FloatValue() {
    const CellView cell = CurrentCell();
    return cell.type == CellType::Number ? cell.number : 0.0;
}

FieldValue TFloatField::ValueFromText(std::string_view text) const {
    if (text.empty()) {
        return {};
    }
    long double value = 0;
    // Only the parse is inside the try, so its failure gets the field's name, while an overflow in
    // RoundToDouble below passes unchanged.
    try {
        value = FloatFromText(text);
    } catch (const EConvertError&) {
        throw EDatabaseError(FormatText(catalogue::InvalidFieldFloat, {text, FieldName()}));
    }
    // A number beyond a double's range fails as the rounding does, "Floating point overflow".
    return {CellType::Number, RoundToDouble(value), {}};
}

// Judges one character without its position, so "+-" can be typed; ValueFromText decides about the
// whole text. The cast through unsigned char keeps a separator above 127 from becoming negative
// and then a huge code.
bool TFloatField::IsValidChar(char32_t c) const {
    return (c >= U'0' && c <= U'9') || c == U'+' || c == U'-' || c == U'E' || c == U'e' ||
           c == static_cast<char32_t>(static_cast<unsigned char>(DecimalSeparator()));
}

TCurrencyField::TCurrencyField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TFloatField(dataSet, index, std::move(name), workbook::FieldType::Currency) {}

// ---- texts ----

TStringField::TStringField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TRecordField(dataSet, index, std::move(name), workbook::FieldType::Text) {}

// A conversion failure leaves here as the EConvertError it is, without the field name that a
// number column adds when text is typed.
double TStringField::FloatValue() {
    return RoundToDouble(FloatFromText(StringValue()));
}

// The text is kept as typed, spaces included; only the empty text means no value.
FieldValue TStringField::ValueFromText(std::string_view text) const {
    if (text.empty()) {
        return {};
    }
    return {CellType::Text, 0.0, std::string(text)};
}

// ---- dates and times ----

namespace {

// Reads 1 to `most` digits at pos; nullopt when there is none.
std::optional<int> Digits(std::string_view text, std::size_t& pos, std::size_t most) {
    // Stops after the allowed number of digits and leaves the rest to the caller: "20245-" with 4
    // allowed gives 2024, and the caller then fails on the 5 where it wants the dash. With 4
    // digits at most the value cannot overflow.
    int value = 0;
    std::size_t n = 0;
    while (pos < text.size() && n < most && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++n;
    }
    if (n == 0) {
        return std::nullopt;
    }
    return value;
}

// Moves pos only on a match, so a failed try can be followed by another at the same place.
bool Take(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// The month must be 1 to 12, as it indexes the table. By the leap rule February has 29 days in
// 2000 and 28 in 1900.
int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

struct Date {
    int year, month, day;
};
struct Time {
    int hour, minute, second;
};

std::optional<Date> ReadDate(std::string_view text, std::size_t& pos) {
    const auto year = Digits(text, pos, 4);
    if (!year || !Take(text, pos, '-')) {
        return std::nullopt;
    }
    const auto month = Digits(text, pos, 2);
    if (!month || !Take(text, pos, '-')) {
        return std::nullopt;
    }
    const auto day = Digits(text, pos, 2);
    // The order matters: the month is checked before DaysInMonth uses it. No century is added to a
    // short year, so "24" is the year 24.
    if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
        *day > DaysInMonth(*year, *month)) {
        return std::nullopt;
    }
    return Date{*year, *month, *day};
}

// "7:05" gives 7, 5 and 0 seconds. A second colon must be followed by digits, so "7:05:" is
// refused, and so is 24:00, as hours end at 23.
std::optional<Time> ReadTime(std::string_view text, std::size_t& pos) {
    const auto hour = Digits(text, pos, 2);
    if (!hour || !Take(text, pos, ':')) {
        return std::nullopt;
    }
    const auto minute = Digits(text, pos, 2);
    if (!minute) {
        return std::nullopt;
    }
    int second = 0;
    if (Take(text, pos, ':')) {
        const auto s = Digits(text, pos, 2);
        if (!s) {
            return std::nullopt;
        }
        second = *s;
    }
    if (*hour > 23 || *minute > 59 || second > 59) {
        return std::nullopt;
    }
    return Time{*hour, *minute, second};
}

// Only spaces are cut, not tabs; a text of spaces alone becomes empty.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// The date and time forms as the reader gives them, or nullopt.
std::optional<FieldValue> DateTimeFromText(std::string_view typed) {
    const std::string_view text = Trimmed(typed);
    // The longest form, date and time, takes 19 characters and the closing zero.
    char buffer[32];
    std::size_t pos = 0;
    // A dash anywhere selects the date forms, as the time form has none. Parts may be typed short
    // and are written out in full: "2024-3-7  9:05" becomes "2024-03-07 09:05:00".
    if (text.find('-') != std::string_view::npos) {
        const auto date = ReadDate(text, pos);
        if (!date) {
            return std::nullopt;
        }
        if (pos == text.size()) {
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date->year, date->month,
                          date->day);
            return FieldValue{CellType::Date, 0.0, buffer};
        }
        // At least one space must part date and time; further ones are skipped.
        if (!Take(text, pos, ' ')) {
            return std::nullopt;
        }
        while (Take(text, pos, ' ')) {
        }
        const auto time = ReadTime(text, pos);
        // Anything left after the time refuses the whole text, so "9:05 pm" does not pass as 9:05.
        if (!time || pos != text.size()) {
            return std::nullopt;
        }
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", date->year,
                      date->month, date->day, time->hour, time->minute, time->second);
        return FieldValue{CellType::DateTime, 0.0, buffer};
    }
    const auto time = ReadTime(text, pos);
    if (!time || pos != text.size()) {
        return std::nullopt;
    }
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time->hour, time->minute, time->second);
    return FieldValue{CellType::Time, 0.0, buffer};
}

} // namespace

TDateTimeField::TDateTimeField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TRecordField(dataSet, index, std::move(name), workbook::FieldType::DateTime) {}

// The serial number is worked out from the cell's text at each read; the cell type tells which of
// the forms that text has.
double TDateTimeField::FloatValue() {
    const CellView cell = CurrentCell();
    return workbook::DateTimeSerial(cell.type, cell.text);
}

// Only a truly empty text clears the cell. Spaces alone go on to the parser, which finds no time
// in them, and raise the failure.
FieldValue TDateTimeField::ValueFromText(std::string_view text) const {
    if (text.empty()) {
        return {};
    }
    std::optional<FieldValue> value = DateTimeFromText(text);
    if (!value) {
        throw EConvertError(FormatText(catalogue::InvalidDateTime, {text}));
    }
    return std::move(*value);
}

// ---- true or false ----

namespace {

// The same words serve for showing and for reading, so a shown value can be typed back unchanged.
constexpr std::string_view TrueText = "True";
constexpr std::string_view FalseText = "False";

// The text is the start of the word, letter case ignored (ASCII only: the words are).
bool StartsWordIgnoringCase(std::string_view text, std::string_view word) {
    // An empty text would match any word and a longer one would run past its end, so both are
    // refused before the comparison.
    if (text.empty() || text.size() > word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        char w = word[i];
        if (w >= 'A' && w <= 'Z') {
            w = static_cast<char>(w - 'A' + 'a');
        }
        if (c != w) {
            return false;
        }
    }
    return true;
}

} // namespace

TBooleanField::TBooleanField(DetailCore& dataSet, std::int32_t index, std::string name)
    : TRecordField(dataSet, index, std::move(name), workbook::FieldType::Boolean) {}

// Any number other than zero counts as true and comes out as exactly 1.0, so -1 reads as 1.0.
double TBooleanField::FloatValue() {
    const CellView cell = CurrentCell();
    return cell.type == CellType::Number && cell.number != 0.0 ? 1.0 : 0.0;
}

// Only number cells become words; an empty cell stays the empty text and a text cell shows its own
// text.
std::string TBooleanField::TextOf(const CellView& cell) const {
    if (cell.type == CellType::Number) {
        return std::string(cell.number != 0.0 ? TrueText : FalseText);
    }
    return CellText(cell);
}

FieldValue TBooleanField::ValueFromText(std::string_view text) const {
    if (text.empty()) {
        return {};
    }
    // The words differ in their first letter, so one letter is enough and the order of the tests
    // does not matter: "f" gives 0 and "TR" gives 1. "1" or "yes" starts neither word and is
    // refused.
    if (StartsWordIgnoringCase(text, FalseText)) {
        return {CellType::Number, 0.0, {}};
    }
    if (StartsWordIgnoringCase(text, TrueText)) {
        return {CellType::Number, 1.0, {}};
    }
    throw EDatabaseError(FormatText(catalogue::InvalidFieldBoolean, {text, FieldName()}));
}

} // namespace velmora
