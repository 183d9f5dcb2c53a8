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
};

} // namespace velmora
