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

    // The point source.
    void MoveToFirst() override;
    std::int32_t RecordTotal() override;
    void MoveToNext() override;
    TField& FieldNamed(std::string_view name) override;

    // For the grid and other views. Fields exist only while open (FieldCount 0 otherwise).
    std::int32_t FieldCount() const;
    TRecordField& FieldByIndex(std::int32_t index);
    // The first field matching the name with letter case ignored, or null.
    TRecordField* FindField(std::string_view name);
    // The number of records, 0 while closed.
    std::int32_t RecordCount() const;
    // The current record's index from 0; -1 while closed or without records.
    std::int32_t RecNo() const { return current_; }
    // Settles a pending edit, then makes the given record current.
    void MoveToRecord(std::int32_t record);
    // A record's cell as it stands, with the pending edit of the current record applied.
    workbook::CellView CellAt(std::int32_t record, std::int32_t field) const;

    // The cell of the current record for a field; raises the closed-data-set failure.
    workbook::CellView CurrentCell(std::int32_t field) const;

    void AddDataLink(TDataLink& link);
    void RemoveDataLink(TDataLink& link);

private:
    [[noreturn]] void DatabaseError(std::string_view message) const;
    void CheckActive() const;
    // A pending edit is posted when it changed a value, else abandoned (grid editing).
    void SettlePendingEdit();
    void DropPendingEdit();
    void SetCurrent(std::int32_t record);
    template <typename F> void Notify(F f);

    workbook::Provider& provider_;
    std::unique_ptr<workbook::Rowset> rowset_;
    std::vector<std::unique_ptr<TRecordField>> fields_;
    TDataSetState state_ = TDataSetState::dsInactive;
    std::int32_t current_ = -1;

    // The edit buffer while State() is dsEdit or dsInsert: the record's cells as a table of
    // one record, posted through Rowset::PostUpdate or PostInsert.
    struct EditBuffer {
        std::int32_t record = -1; // in dsInsert: the place the new record takes
        workbook::Table row;
        bool modified = false;
    };
    EditBuffer edit_;

    std::vector<TDataLink*> links_;
};

} // namespace velmora
