#include "platform/workbook/Table.h"

#include <bit>
#include <stdexcept>

namespace velmora::workbook {

Table::Table(std::vector<Field> fields) : fields_(std::move(fields)) {}

CellView Table::Cell(std::int32_t record, std::int32_t field) const {
    const Slot& slot =
        slots_[static_cast<std::size_t>(record) * fields_.size() + static_cast<std::size_t>(field)];
    CellView value;
    value.type = slot.type;
    switch (slot.type) {
    case CellType::Empty:
        break;
    case CellType::Number:
        value.number = std::bit_cast<double>(slot.payload);
        break;
    default:
        value.text = std::string_view(texts_).substr(static_cast<std::size_t>(slot.payload >> 32),
                                                     slot.payload & 0xFFFFFFFFu);
        break;
    }
    return value;
}

Table::Slot Table::MakeSlot(const CellView& value) {
    Slot slot;
    slot.type = value.type;
    switch (value.type) {
    case CellType::Empty:
        break;
    case CellType::Number:
        slot.payload = std::bit_cast<std::uint64_t>(value.number);
        break;
    default: {
        const std::uint64_t offset = texts_.size();
        if (offset + value.text.size() > 0xFFFFFFFFu) {
            throw std::length_error("worksheet texts beyond 4 GiB");
        }
        texts_.append(value.text);
        slot.payload = offset << 32 | static_cast<std::uint64_t>(value.text.size());
        break;
    }
    }
    return slot;
}

void Table::Reserve(std::int32_t records, std::size_t textBytes) {
    slots_.reserve(static_cast<std::size_t>(records) * fields_.size());
    texts_.reserve(textBytes);
}

void Table::AppendRecord() {
    slots_.resize(slots_.size() + fields_.size());
    ++recordCount_;
}

void Table::SetCell(std::int32_t record, std::int32_t field, const CellView& value) {
    const Slot slot = MakeSlot(value);
    slots_[static_cast<std::size_t>(record) * fields_.size() + static_cast<std::size_t>(field)] =
        slot;
}

namespace {

// Values whose texts may view this table's own store, copied out before the store grows.
struct OwnedValues {
    explicit OwnedValues(const std::vector<CellView>& values) : values(values) {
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
        row.push_back(f < values.size() ? MakeSlot(values[f]) : Slot{});
    }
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
    slots_.erase(begin, begin + static_cast<std::ptrdiff_t>(fields_.size()));
    --recordCount_;
}

std::size_t Table::MemoryUsed() const {
    return slots_.capacity() * sizeof(Slot) + texts_.capacity() +
           fields_.capacity() * sizeof(Field);
}

} // namespace velmora::workbook
