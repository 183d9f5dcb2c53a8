// What a data set tells the components bound to it (the data source, and through it the
// grid), so that they follow its state and its current record.
#pragma once

#include <cstdint>

namespace velmora {

class TDataLink {
public:
    virtual ~TDataLink() = default;
    // Before and after the fields and records change as a whole: open and close.
    virtual void DataSetChanging() {}
    virtual void DataSetChanged() {}
    // After another record became current (-1: none).
    virtual void RecordMoved(std::int32_t record) { (void)record; }
    // The data set is going away; the link must drop its reference.
    virtual void DataSetDestroying() {}
    // After the state changed between browsing, editing and adding.
    virtual void EditingChanged() {}
    // After the cells of a record changed (a field was set, an edit was posted or abandoned).
    virtual void RecordChanged(std::int32_t record) { (void)record; }
    // After records came or went: the count and the records from `first` on moved.
    virtual void RecordsInserted(std::int32_t first, std::int32_t count) {
        (void)first;
        (void)count;
    }
    virtual void RecordsRemoved(std::int32_t first, std::int32_t count) {
        (void)first;
        (void)count;
    }
    // Before the current record is posted or left: text that a control holds for a field
    // and has not yet written into it is written now. A text the field refuses fails here.
    virtual void UpdateData() {}
};

} // namespace velmora
