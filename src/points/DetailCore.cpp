/*
 * Reads a rowset from the provider, keeps one record of it current and changes records through a
 * one-record buffer that reaches the rowset only in Post. The state decides how the pieces
 * combine: in dsInsert the added record exists in the buffer alone, and RecordCount and CellAt
 * work it into the numbering. Moves, Insert and Append first settle a pending edit through
 * CheckBrowseModeFor. Changes are completed in the members before links are told of them, because
 * handlers may read or change the list from inside a notification.
 */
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

// Links are told before the members are destroyed, so the set can still be asked about its records
// here.
DetailCore::~DetailCore() {
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        link->DataSetDestroying();
    }
}

// A link removed by an earlier handler is skipped, and one added during the round is not told. An
// exception from a link ends the round and passes to the caller.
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
    // Rowset and fields are built in locals, so a failure up to the first notification leaves the
    // members as they were and no link hears of the attempt.
    std::unique_ptr<workbook::Rowset> rowset = provider_.Open(ConnectionString, SQL.Text());
    const workbook::Table& table = rowset->Data();
    std::vector<std::unique_ptr<TRecordField>> fields;
    fields.reserve(static_cast<std::size_t>(table.FieldCount()));
    // The column number becomes the field's index, by which the field later reads its cell.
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
        case workbook::FieldType::Currency:
            fields.push_back(std::make_unique<TCurrencyField>(*this, i, f.name));
            break;
        case workbook::FieldType::Boolean:
            fields.push_back(std::make_unique<TBooleanField>(*this, i, f.name));
            break;
        }
    }
    // Links hear this while the list still reads as closed; by DataSetChanged the rowset, fields,
    // state and current record belong together.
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
    // Told before anything is dropped, so links can still read the open list at this point.
    Notify([](TDataLink& l) { l.DataSetChanging(); });
    DropPendingEdit();
    state_ = TDataSetState::dsInactive;
    current_ = -1;
    rowset_.reset();
    // The fields stay until the next open, so that one still held reads as closed.
    Notify([](TDataLink& l) { l.DataSetChanged(); });
}

// Tells no link: callers do that once the current record is right too. Leaving dsInsert also takes
// the added record out of RecordCount.
void DetailCore::DropPendingEdit() {
    edit_ = EditBuffer{};
    if (Editing()) {
        state_ = TDataSetState::dsBrowse;
    }
}

// Moves the index alone. A pending edit must be settled beforehand, since the buffer stays with
// edit_.record.
void DetailCore::SetCurrent(std::int32_t record) {
    if (record == current_) {
        return;
    }
    current_ = record;
    Notify([record](TDataLink& l) { l.RecordMoved(record); });
}

void DetailCore::SetState(TDataSetState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    Notify([](TDataLink& l) { l.EditingChanged(); });
}

void DetailCore::UpdateRecord() {
    CheckActive();
    Notify([](TDataLink& l) { l.UpdateData(); });
}

// Gives back where the target stands once the edit is settled. Abandoning an added record moves
// those after it up by one: with an unmodified record added at 2, target 4 comes back as 3, while
// target 1 stays 1. A post leaves the numbering alone, as the record keeps its place.
std::int32_t DetailCore::CheckBrowseModeFor(std::int32_t record) {
    CheckActive();
    if (!Editing()) {
        return record;
    }
    UpdateRecord();
    if (!Editing()) {
        return record; // a control abandoned the edit while it wrote its text
    }
    if (edit_.modified) {
        Post();
        return record;
    }
    // State and place are read before Cancel, which resets both.
    const bool adding = state_ == TDataSetState::dsInsert;
    const std::int32_t place = edit_.record;
    Cancel();
    return adding && record > place ? record - 1 : record;
}

void DetailCore::CheckBrowseMode() {
    CheckBrowseModeFor(current_);
}

void DetailCore::MoveToFirst() {
    CheckActive();
    CheckBrowseMode();
    SetCurrent(RecordCount() > 0 ? 0 : -1);
}

std::int32_t DetailCore::RecordTotal() {
    CheckActive();
    return RecordCount();
}

void DetailCore::MoveToNext() {
    CheckActive();
    // The target is counted before the edit is settled. With an unmodified record added at 1, the
    // target 2 comes back as 1, where the following record then stands. On the last record there
    // is no next one, so the current record stays.
    const std::int32_t next = CheckBrowseModeFor(current_ + 1);
    if (next < RecordCount()) {
        SetCurrent(next);
    } else if (current_ >= RecordCount()) {
        SetCurrent(RecordCount() - 1);
    }
}

void DetailCore::MoveToRecord(std::int32_t record) {
    CheckActive();
    // A target outside the list, or the current record itself, returns before the pending edit is
    // touched, so it posts and abandons nothing.
    if (record < 0 || record >= RecordCount() || record == current_) {
        return;
    }
    const std::int32_t target = CheckBrowseModeFor(record);
    // The list may have become shorter while the edit was settled; the limit keeps the index
    // inside it and gives -1 when no record is left.
    SetCurrent(std::min(target, RecordCount() - 1));
}

void DetailCore::Edit() {
    CheckActive();
    if (Editing()) {
        return;
    }
    if (IsEmpty()) {
        Append();
        return;
    }
    const workbook::Table& table = rowset_->Data();
    // The buffer is a table with the same fields, so a column has the same index in both.
    // AppendRecord makes its row 0, which ReplaceRecord then fills with the current cells.
    edit_ = EditBuffer{current_, workbook::Table(table.Fields()), false};
    edit_.row.AppendRecord();
    std::vector<workbook::CellView> cells;
    for (std::int32_t f = 0; f < table.FieldCount(); ++f) {
        cells.push_back(table.Cell(current_, f));
    }
    edit_.row.ReplaceRecord(0, cells);
    SetState(TDataSetState::dsEdit);
}

// State and current record are set directly instead of through SetState and SetCurrent, so that
// links hear of the new record first, then of the editing and last of the move. The rowset is not
// touched.
void DetailCore::AddRecord(std::int32_t place) {
    edit_ = EditBuffer{place, workbook::Table(rowset_->Data().Fields()), false};
    edit_.row.AppendRecord();
    state_ = TDataSetState::dsInsert;
    // The new record is current, also where it took the current one's place.
    current_ = place;
    Notify([place](TDataLink& l) { l.RecordsInserted(place, 1); });
    Notify([](TDataLink& l) { l.EditingChanged(); });
    Notify([place](TDataLink& l) { l.RecordMoved(place); });
}

// Expects the count to be without the record already. With 5 records left, place 2 stays 2 and
// place 5 becomes 4; with none left the result is -1.
void DetailCore::RecordGone(std::int32_t record, bool stateChanged) {
    // The record that stood after it takes its place, else the last one is current.
    current_ = RecordCount() == 0 ? -1 : std::min(record, RecordCount() - 1);
    // Taken once, so that the links get the same number even if a handler moves the record during
    // the round.
    const std::int32_t current = current_;
    Notify([record](TDataLink& l) { l.RecordsRemoved(record, 1); });
    if (stateChanged) {
        Notify([](TDataLink& l) { l.EditingChanged(); });
    }
    Notify([current](TDataLink& l) { l.RecordMoved(current); });
}

void DetailCore::Insert() {
    CheckActive();
    CheckBrowseMode();
    // Read after the edit is settled, which may have changed current_. The lower limit turns the
    // -1 of an empty list into place 0.
    AddRecord(std::max<std::int32_t>(current_, 0));
}

void DetailCore::Append() {
    CheckActive();
    CheckBrowseMode();
    // The count is one past the last index: 5 records put the new one at 5.
    AddRecord(RecordCount());
}

// Fetches control text itself, as it can be called without CheckBrowseMode, and posts even when no
// value was modified. A control may end the edit while it writes, hence the second look at
// Editing().
void DetailCore::Post() {
    CheckActive();
    UpdateRecord();
    if (!Editing()) {
        return;
    }
    const workbook::Table& buffer = edit_.row;
    std::vector<workbook::CellView> values;
    for (std::int32_t f = 0; f < buffer.FieldCount(); ++f) {
        values.push_back(buffer.Cell(0, f));
    }
    const std::int32_t record = edit_.record;
    const bool adding = state_ == TDataSetState::dsInsert;
    // The buffer and the state are reset only after this block; an exception skips that, so the
    // same edit can be corrected and posted again.
    try {
        if (adding) {
            rowset_->PostInsert(record, values);
        } else {
            rowset_->PostUpdate(record, values);
        }
    } catch (const EOleException& refused) {
        // The provider's text goes on as the data set's failure, with no name before it.
        throw EDatabaseError(refused.Message());
    }
    edit_ = EditBuffer{};
    state_ = TDataSetState::dsBrowse;
    Notify([](TDataLink& l) { l.EditingChanged(); });
    Notify([record](TDataLink& l) { l.RecordChanged(record); });
}

void DetailCore::Cancel() {
    CheckActive();
    if (!Editing()) {
        return;
    }
    const std::int32_t record = edit_.record;
    const bool adding = state_ == TDataSetState::dsInsert;
    // Has to come before RecordGone, which needs the count without the added record.
    DropPendingEdit();
    if (!adding) {
        Notify([](TDataLink& l) { l.EditingChanged(); });
        Notify([record](TDataLink& l) { l.RecordChanged(record); });
        return;
    }
    RecordGone(record, true);
}

void DetailCore::Delete() {
    CheckActive();
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty() || current_ < 0) {
        return;
    }
    const std::int32_t record = current_;
    // The provider goes first: if it refuses, neither the pending edit nor the current record has
    // been touched.
    try {
        rowset_->Delete(record);
    } catch (const EOleException& refused) {
        throw EDatabaseError(refused.Message());
    }
    // Asked before DropPendingEdit turns the state back to browse.
    const bool wasEditing = Editing();
    DropPendingEdit();
    RecordGone(record, wasEditing);
}

void DetailCore::SetFieldValue(std::int32_t field, const workbook::CellView& value) {
    CheckActive();
    if (field < 0 || field >= FieldCount()) {
        return;
    }
    // On an empty list this adds a record, so the place is taken from the buffer afterwards. A
    // field index outside the range has returned by then and starts no edit.
    Edit();
    edit_.row.SetCell(0, field, value);
    edit_.modified = true;
    const std::int32_t record = edit_.record;
    Notify([record](TDataLink& l) { l.RecordChanged(record); });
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
    // A closed set ends here as well, since FindField gives null for it: the failure is then the
    // missing name. DatabaseError does not return, so the pointer below is not null.
    if (field == nullptr) {
        DatabaseError(FormatText(catalogue::FieldNotFound, {name}));
    }
    return *field;
}

std::int32_t DetailCore::FieldCount() const {
    return Active() ? static_cast<std::int32_t>(fields_.size()) : 0;
}

// An index outside the list raises std::out_of_range. The state is not asked, so fields kept after
// Close can still be reached.
TRecordField& DetailCore::FieldByIndex(std::int32_t index) {
    return *fields_.at(index);
}

std::int32_t DetailCore::RecordCount() const {
    if (!Active()) {
        return 0;
    }
    return rowset_->Data().RecordCount() + (state_ == TDataSetState::dsInsert ? 1 : 0);
}

// With a record added at 2 to a table of 5, records 0 and 1 come from rows 0 and 1, record 2 from
// the buffer, and records 3 to 5 from rows 2 to 4. In dsEdit only the edited record is taken from
// the buffer. Indexes outside the list give a default cell.
workbook::CellView DetailCore::CellAt(std::int32_t record, std::int32_t field) const {
    if (!Active() || record < 0 || record >= RecordCount() || field < 0 || field >= FieldCount()) {
        return {};
    }
    if (Editing() && record == edit_.record) {
        return edit_.row.Cell(0, field);
    }
    if (state_ == TDataSetState::dsInsert && record > edit_.record) {
        --record;
    }
    return rowset_->Data().Cell(record, field);
}

workbook::CellView DetailCore::CurrentCell(std::int32_t field) const {
    CheckActive();
    return CellAt(current_, field);
}

// Adding a link twice changes nothing, so it is told once an event.
void DetailCore::AddDataLink(TDataLink& link) {
    if (std::find(links_.begin(), links_.end(), &link) == links_.end()) {
        links_.push_back(&link);
    }
}

void DetailCore::RemoveDataLink(TDataLink& link) {
    links_.erase(std::remove(links_.begin(), links_.end(), &link), links_.end());
}

} // namespace velmora
