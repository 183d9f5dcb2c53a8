/*
 * Passes the events of one data set on to a list of links, being a link itself towards the set and
 * the sender towards the controls. An event comes in through an override and goes out through Tell
 * in the same form; only the set's end is passed on differently, as a change to none. Set and
 * links are held by plain pointers, so each must be taken off, or announce its end, before it
 * goes.
 */
#include "points/DataSource.h"

#include <algorithm>

#include "points/DetailCore.h"

namespace velmora {

// Leaving the data set first keeps its events from reaching a source in teardown. The copy allows
// a link to call RemoveLink while it is told.
TDataSource::~TDataSource() {
    if (dataSet_ != nullptr) {
        dataSet_->RemoveDataLink(*this);
    }
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        link->DataSetDestroying();
    }
}

// Walks a copy but looks each link up in the live list: one removed by an earlier handler is
// skipped, one added meanwhile waits for the next event.
template <typename F> void TDataSource::Tell(F f) {
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) {
            f(*link);
        }
    }
}

void TDataSource::SetDataSet(DetailCore* dataSet) {
    if (dataSet == dataSet_) {
        return;
    }
    // Links hear the change begin while DataSet() still gives the old set, and hear it end once it
    // gives the new one.
    Tell([](TDataLink& l) { l.DataSetChanging(); });
    if (dataSet_ != nullptr) {
        dataSet_->RemoveDataLink(*this);
    }
    dataSet_ = dataSet;
    if (dataSet_ != nullptr) {
        dataSet_->AddDataLink(*this);
    }
    Tell([](TDataLink& l) { l.DataSetChanged(); });
}

void TDataSource::AddLink(TDataLink& link) {
    if (std::find(links_.begin(), links_.end(), &link) == links_.end()) {
        links_.push_back(&link);
    }
}

void TDataSource::RemoveLink(TDataLink& link) {
    links_.erase(std::remove(links_.begin(), links_.end(), &link), links_.end());
}

void TDataSource::DataSetChanging() {
    Tell([](TDataLink& l) { l.DataSetChanging(); });
}

void TDataSource::DataSetChanged() {
    Tell([](TDataLink& l) { l.DataSetChanged(); });
}

void TDataSource::RecordMoved(std::int32_t record) {
    Tell([record](TDataLink& l) { l.RecordMoved(record); });
}

void TDataSource::EditingChanged() {
    Tell([](TDataLink& l) { l.EditingChanged(); });
}

void TDataSource::RecordChanged(std::int32_t record) {
    Tell([record](TDataLink& l) { l.RecordChanged(record); });
}

void TDataSource::RecordsInserted(std::int32_t first, std::int32_t count) {
    Tell([first, count](TDataLink& l) { l.RecordsInserted(first, count); });
}

void TDataSource::RecordsRemoved(std::int32_t first, std::int32_t count) {
    Tell([first, count](TDataLink& l) { l.RecordsRemoved(first, count); });
}

void TDataSource::UpdateData() {
    Tell([](TDataLink& l) { l.UpdateData(); });
}

void TDataSource::DataSetDestroying() {
    // The controls see the data set leave as a change to no data set.
    Tell([](TDataLink& l) { l.DataSetChanging(); });
    // Cleared so that the destructor and SetDataSet do not call RemoveDataLink on a set that is
    // gone.
    dataSet_ = nullptr;
    Tell([](TDataLink& l) { l.DataSetChanged(); });
}

} // namespace velmora
