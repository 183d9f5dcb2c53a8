/*
 * Keeps a worksheet's cells in one array of 64-bit slots, record after record, with the bytes of
 * their texts in one shared string. A number is its own slot; other kinds are packed into bit
 * patterns that no stored number uses, and Cell undoes the packing. Inserting or erasing a record
 * moves slots only, and texts are appended, so offsets already given out stay valid.
 */
#include "platform/workbook/Table.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace velmora::workbook {

Table::Table(std::vector<Field> fields) : fields_(std::move(fields)) {}

namespace {

// A boxed cell: sign and exponent all ones, then the kind plus one (3 bits, never 0, so the
// box is never an infinity), the text's length (17 bits) and its offset (32 bits).
constexpr std::uint64_t BoxMark = 0xFFF0000000000000u;
// The sign bit is clear, so this cannot be taken for a box. A NaN with the sign set could be,
// which is why MakeSlot stores this one for every NaN.
constexpr std::uint64_t CanonicalNaN = 0x7FF8000000000000u;

constexpr std::uint64_t Box(CellType type, std::uint64_t text) {
    return BoxMark | (static_cast<std::uint64_t>(type) + 1) << 49 | text;
}
// Not zero: a zeroed slot would read as the number 0.0, so new cells are filled with this value.
constexpr std::uint64_t EmptySlot = Box(CellType::Empty, 0);
static_assert(static_cast<int>(CellType::Time) + 1 < 8);

bool IsBoxed(std::uint64_t slot) {
    // Negative infinity has exactly the bits of BoxMark and is a number, hence the second test.
    return (slot & BoxMark) == BoxMark && slot != BoxMark;
}

} // namespace

CellView Table::Cell(std::int32_t record, std::int32_t field) const {
    const Slot slot =
        slots_[static_cast<std::size_t>(record) * fields_.size() + static_cast<std::size_t>(field)];
    CellView value;
    if (!IsBoxed(slot)) {
        value.type = CellType::Number;
        value.number = std::bit_cast<double>(slot);
        return value;
    }
    value.type = static_cast<CellType>(((slot >> 49) & 7u) - 1);
    if (value.type != CellType::Empty) {
        // The view points into texts_, so a later StoreText that makes the store grow can leave it
        // dangling.
        value.text = std::string_view(texts_).substr(static_cast<std::size_t>(slot & 0xFFFFFFFFu),
                                                     (slot >> 32) & MaxTextBytes);
    }
    return value;
}

Table::Slot Table::MakeSlot(const CellView& value) {
    switch (value.type) {
    case CellType::Empty:
        return EmptySlot;
    case CellType::Number:
        return std::isnan(value.number) ? CanonicalNaN : std::bit_cast<std::uint64_t>(value.number);
    default:
        return Box(value.type, StoreText(value.text));
    }
}

Table::TextHandle Table::StoreText(std::string_view text) {
    const std::uint64_t offset = texts_.size();
    if (text.size() > MaxTextBytes) {
        throw std::length_error("a cell text beyond 128 KiB");
    }
    if (offset + text.size() > 0xFFFFFFFFu) {
        throw std::length_error("worksheet texts beyond 4 GiB");
    }
    texts_.append(text);
    // Five bytes at offset 10 give 0x50000000A, the form that Box takes.
    return static_cast<std::uint64_t>(text.size()) << 32 | offset;
}

void Table::SetSharedText(std::int32_t record, std::int32_t field, CellType type, TextHandle text) {
    // Several cells can carry the same handle, so a repeated text need be stored only once.
    At(record, field) = Box(type, text);
}

void Table::Reserve(std::int32_t records, std::size_t textBytes) {
    slots_.reserve(static_cast<std::size_t>(records) * fields_.size());
    texts_.reserve(textBytes);
}

void Table::AppendRecord() {
    slots_.resize(slots_.size() + fields_.size(), EmptySlot);
    ++recordCount_;
}

void Table::SetCell(std::int32_t record, std::int32_t field, const CellView& value) {
    const Slot slot = MakeSlot(value);
    At(record, field) = slot;
}

namespace {

// Values whose texts may view this table's own store, copied out before the store grows.
struct OwnedValues {
    explicit OwnedValues(const std::vector<CellView>& values) : values(values) {
        // Without this, growth would move the strings, and views of short ones, whose characters
        // may lie inside the string objects, would break.
        texts.reserve(values.size());
        for (CellView& v : this->values) {
            if (v.type != CellType::Empty && v.type != CellType::Number) {
                texts.emplace_back(v.text);
                v.text = texts.back();
            }
        }
    }
    std::vector<CellView> values;
    std::vector<std::string> texts;
};

} // namespace

void Table::InsertRecord(std::int32_t before, const std::vector<CellView>& given) {
    const OwnedValues owned(given);
    const std::vector<CellView>& values = owned.values;
    std::vector<Slot> row;
    row.reserve(fields_.size());
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        // Every slot is ready before the array changes, so a refused text leaves the records
        // alone. Missing values become empty cells and surplus ones are ignored.
        row.push_back(f < values.size() ? MakeSlot(values[f]) : EmptySlot);
    }
    // With 3 fields, before = 2 puts the row at slot 6; before equal to the record count appends.
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(before) *
                                       static_cast<std::ptrdiff_t>(fields_.size()),
                  row.begin(), row.end());
    ++recordCount_;
}

void Table::ReplaceRecord(std::int32_t record, const std::vector<CellView>& given) {
    const OwnedValues owned(given);
    const std::vector<CellView>& values = owned.values;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        SetCell(record, static_cast<std::int32_t>(f), f < values.size() ? values[f] : CellView{});
    }
}

void Table::EraseRecord(std::int32_t record) {
    const auto begin = slots_.begin() + static_cast<std::ptrdiff_t>(record) *
                                            static_cast<std::ptrdiff_t>(fields_.size());
    // Only the slots go: later records move up by one, and the record's text bytes stay in texts_.
    slots_.erase(begin, begin + static_cast<std::ptrdiff_t>(fields_.size()));
    --recordCount_;
}

} // namespace velmora::workbook
