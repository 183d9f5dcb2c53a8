#include "points/DetailCore.h"

#include <algorithm>

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/TextFold.h"

namespace velmora {

std::string DetailCore::Lines::Text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

DetailCore::DetailCore(workbook::Provider& provider) : provider_(provider) {}

DetailCore::~DetailCore() {
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        link->DataSetDestroying();
    }
}

template <typename F> void DetailCore::Notify(F f) {
    // A link may leave while it is told; tell a copy of the list.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) {
            f(*link);
        }
    }
}

void DetailCore::DatabaseError(std::string_view message) const {
    throw EDatabaseError(FormatText(catalogue::ComponentMessage, {Name, message}));
}

void DetailCore::CheckActive() const {
    if (!Active()) {
        DatabaseError(catalogue::ClosedDataset);
    }
}

void DetailCore::SetActive(bool active) {
    if (active) {
        Open();
    } else {
        Close();
    }
}

void DetailCore::Open() {
    if (Active()) {
        return;
    }
    std::unique_ptr<workbook::Rowset> rowset = provider_.Open(ConnectionString, SQL.Text());
    const workbook::Table& table = rowset->Data();
    std::vector<std::unique_ptr<TRecordField>> fields;
    fields.reserve(static_cast<std::size_t>(table.FieldCount()));
    for (std::int32_t i = 0; i < table.FieldCount(); ++i) {
        const workbook::Field& f = table.FieldAt(i);
        switch (f.type) {
        case workbook::FieldType::Float:
            fields.push_back(std::make_unique<TFloatField>(*this, i, f.name));
            break;
        case workbook::FieldType::DateTime:
            fields.push_back(std::make_unique<TDateTimeField>(*this, i, f.name));
            break;
        case workbook::FieldType::Text:
            fields.push_back(std::make_unique<TStringField>(*this, i, f.name));
            break;
        }
    }
    Notify([](TDataLink& l) { l.DataSetChanging(); });
    rowset_ = std::move(rowset);
    fields_ = std::move(fields);
    state_ = TDataSetState::dsBrowse;
    current_ = rowset_->Data().RecordCount() > 0 ? 0 : -1;
    Notify([](TDataLink& l) { l.DataSetChanged(); });
}

void DetailCore::Close() {
    if (!Active()) {
        return;
    }
    Notify([](TDataLink& l) { l.DataSetChanging(); });
    DropPendingEdit();
    state_ = TDataSetState::dsInactive;
    current_ = -1;
    rowset_.reset();
    // The fields stay until the next open, so that one still held reads as closed.
    Notify([](TDataLink& l) { l.DataSetChanged(); });
}

void DetailCore::SettlePendingEdit() {
    // Nothing is ever pending while the grid only browses; editing posts or abandons the
    // edit buffer here.
}

void DetailCore::DropPendingEdit() {
    edit_ = EditBuffer{};
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
        state_ = TDataSetState::dsBrowse;
    }
}

void DetailCore::SetCurrent(std::int32_t record) {
    if (record == current_) {
        return;
    }
    current_ = record;
    Notify([record](TDataLink& l) { l.RecordMoved(record); });
}

void DetailCore::MoveToFirst() {
    CheckActive();
    SettlePendingEdit();
    SetCurrent(RecordCount() > 0 ? 0 : -1);
}

std::int32_t DetailCore::RecordTotal() {
    CheckActive();
    return RecordCount();
}

void DetailCore::MoveToNext() {
    CheckActive();
    SettlePendingEdit();
    if (current_ + 1 < RecordCount()) {
        SetCurrent(current_ + 1);
    }
}

void DetailCore::MoveToRecord(std::int32_t record) {
    CheckActive();
    if (record < 0 || record >= RecordCount() || record == current_) {
        return;
    }
    SettlePendingEdit();
    SetCurrent(record);
}

TRecordField* DetailCore::FindField(std::string_view name) {
    if (!Active()) {
        return nullptr;
    }
    const std::u32string wanted = workbook::CaseFolded(name);
    for (const auto& field : fields_) {
        if (field->FoldedName() == wanted) {
            return field.get();
        }
    }
    return nullptr;
}

TField& DetailCore::FieldNamed(std::string_view name) {
    TRecordField* field = FindField(name);
    if (field == nullptr) {
        DatabaseError(FormatText(catalogue::FieldNotFound, {name}));
    }
    return *field;
}

std::int32_t DetailCore::FieldCount() const {
    return Active() ? static_cast<std::int32_t>(fields_.size()) : 0;
}

TRecordField& DetailCore::FieldByIndex(std::int32_t index) {
    return *fields_.at(index);
}

std::int32_t DetailCore::RecordCount() const {
    return Active() ? rowset_->Data().RecordCount() : 0;
}

workbook::CellView DetailCore::CellAt(std::int32_t record, std::int32_t field) const {
    if (!Active() || record < 0 || record >= RecordCount() || field < 0 || field >= FieldCount()) {
        return {};
    }
    if ((state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) &&
        record == edit_.record) {
        return edit_.row.Cell(0, field);
    }
    return rowset_->Data().Cell(record, field);
}

workbook::CellView DetailCore::CurrentCell(std::int32_t field) const {
    CheckActive();
    return CellAt(current_, field);
}

void DetailCore::AddDataLink(TDataLink& link) {
    if (std::find(links_.begin(), links_.end(), &link) == links_.end()) {
        links_.push_back(&link);
    }
}

void DetailCore::RemoveDataLink(TDataLink& link) {
    links_.erase(std::remove(links_.begin(), links_.end(), &link), links_.end());
}

} // namespace velmora
