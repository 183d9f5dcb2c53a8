// The link between a data-aware control and the point list, in the role of the class
// library's data source: it passes what the data set tells on to the controls bound to it.
#pragma once

#include <vector>

#include "points/DataLink.h"

namespace velmora {

class DetailCore;

class TDataSource : private TDataLink {
public:
    TDataSource() = default;
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;
    ~TDataSource() override;

    DetailCore* DataSet() const { return dataSet_; }
    // Binds to a data set (null: none); the bound controls then show it afresh.
    void SetDataSet(DetailCore* dataSet);

    void AddLink(TDataLink& link);
    void RemoveLink(TDataLink& link);

private:
    void DataSetChanging() override;
    void DataSetChanged() override;
    void RecordMoved(std::int32_t record) override;
    void DataSetDestroying() override;
    void EditingChanged() override;
    void RecordChanged(std::int32_t record) override;
    void RecordsInserted(std::int32_t first, std::int32_t count) override;
    void RecordsRemoved(std::int32_t first, std::int32_t count) override;
    void UpdateData() override;
    template <typename F> void Tell(F f);

    DetailCore* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
};

} // namespace velmora
