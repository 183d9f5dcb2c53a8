// The point list: a query over one worksheet of a workbook, read through the workbook
// provider, with a current record. It is the point source of the sampling run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workbook/Provider.h"
#include "points/DataLink.h"
#include "points/Fields.h"
#include "sampling/Roles.h"

namespace velmora {

// Browse: the current record as read. Edit and Insert: the current record is being changed
// or added in the edit buffer, not yet posted to the provider.
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class DetailCore : public TDataSet {
public:
    // The statement's lines; the provider gets each line followed by CR LF.
    class Lines : public TStrings {
    public:
        void AddLine(std::string_view line) override { lines_.emplace_back(line); }
        void DeleteAll() { lines_.clear(); }
        std::int32_t Count() const { return static_cast<std::int32_t>(lines_.size()); }
        const std::string& operator[](std::int32_t i) const { return lines_[i]; }
        std::string Text() const;

    private:
        std::vector<std::string> lines_;
    };

    explicit DetailCore(workbook::Provider& provider = workbook::DefaultProvider());
    DetailCore(const DetailCore&) = delete;
    DetailCore& operator=(const DetailCore&) = delete;
    ~DetailCore() override;

    // The component's name, which stands before the texts of its failures.
    std::string Name = "DetailCore";
    std::string ConnectionString;
    Lines SQL;

    bool Active() const override { return state_ != TDataSetState::dsInactive; }
    void SetActive(bool active);
    // Reads the worksheet through the provider; the first record becomes current. Does
    // nothing while open. When the provider fails, the list stays closed.
    void Open();
    // Drops a pending edit unposted, then lets the records go. Does nothing while closed.
    void Close();
    TDataSetState State() const { return state_; }

    // The point source. Both moves complete a pending edit first (CheckBrowseMode); a post
    // that the provider refuses fails the move, and the record stays in editing.
    void MoveToFirst() override;
    std::int32_t RecordTotal() override;
    void MoveToNext() override;
    TField& FieldNamed(std::string_view name) override;

    // For the grid and other views. Fields exist only while open (FieldCount 0 otherwise).
    std::int32_t FieldCount() const;
    TRecordField& FieldByIndex(std::int32_t index);
    // The first field matching the name with letter case ignored, or null.
    TRecordField* FindField(std::string_view name);
    // The number of records, 0 while closed; a record being added counts.
    std::int32_t RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // The current record's index from 0; -1 while closed or without records.
    std::int32_t RecNo() const { return current_; }
    // Completes a pending edit, then makes the given record current. The record is counted
    // as the list stood before: when the edit was an added record that got no value and so
    // disappears, a record below it is found one place higher.
    void MoveToRecord(std::int32_t record);
    // A record's cell as it stands, with the pending edit of the current record applied.
    workbook::CellView CellAt(std::int32_t record, std::int32_t field) const;

    // The cell of the current record for a field; raises the closed-data-set failure.
    workbook::CellView CurrentCell(std::int32_t field) const;

    // ---- Editing. Each record is posted to the provider on its own, at once. ----

    // The current record goes into editing; on an empty list a new record is added.
    void Edit();
    // Completes a pending edit, then adds a new empty record before the current one (Insert)
    // or after the last (Append), in editing, and makes it current.
    void Insert();
    void Append();
    // Writes pending control text into the record, then hands it to the provider: an edited
    // record as changed, an added one as new. A refusal raises EDatabaseError with the
    // provider's text and leaves the record in editing with its changes.
    void Post();
    // Abandons the record's changes; an added record disappears.
    void Cancel();
    // Deletes the current record through the provider; a record being added is abandoned
    // instead. A refusal raises EDatabaseError with the provider's text and keeps the record.
    void Delete();
    // Whether a value was written into the record since it went into editing.
    bool Modified() const { return Editing() && edit_.modified; }
    // The completion of a pending edit, the first step of every move: pending control text is
    // written into its field (UpdateRecord); then an edited or added record with a changed
    // value is posted, and one without is abandoned.
    void CheckBrowseMode();
    // Tells the bound controls to write text they hold and have not yet written.
    void UpdateRecord();

    // Writes a value into the current record's cell, putting the record into editing first.
    void SetFieldValue(std::int32_t field, const workbook::CellView& value);
    // Raises the closed-data-set failure while closed.
    void CheckActiveForField() const { CheckActive(); }

    void AddDataLink(TDataLink& link);
    void RemoveDataLink(TDataLink& link);

private:
    [[noreturn]] void DatabaseError(std::string_view message) const;
    void CheckActive() const;
    bool Editing() const {
        return state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
    }
    // Completes a pending edit and gives where a record counted before it now stands.
    std::int32_t CheckBrowseModeFor(std::int32_t record);
    void AddRecord(std::int32_t place);
    // After the record at the place went: the next one becomes current; links are told.
    void RecordGone(std::int32_t record, bool stateChanged);
    void DropPendingEdit();
    void SetCurrent(std::int32_t record);
    void SetState(TDataSetState state);
    template <typename F> void Notify(F f);

    workbook::Provider& provider_;
    std::unique_ptr<workbook::Rowset> rowset_;
    std::vector<std::unique_ptr<TRecordField>> fields_;
    TDataSetState state_ = TDataSetState::dsInactive;
    std::int32_t current_ = -1;

    // The edit buffer while State() is dsEdit or dsInsert: the record's cells as a table of
    // one record, posted through Rowset::PostUpdate or PostInsert. A record being added is
    // not in the provider's table: it stands at edit_.record, the records from there on
    // one place further.
    struct EditBuffer {
        std::int32_t record = -1; // in dsInsert: the place the new record takes
        workbook::Table row;
        bool modified = false;
    };
    EditBuffer edit_;

    std::vector<TDataLink*> links_;
};

} // namespace velmora
