// The data grid over the point list, in the role of the class library's data grid. It
// attaches to a table view that the window's form already holds and shows the data set of
// its data source in it: one column per field titled with its name, the indicator (the
// vertical header, marking the current record), numbers right-aligned as their general text
// with 15 digits, empty cells blank, no records while the list is closed. The view's
// current row and the data set's current record follow each other.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QPointer>
#include <QTableView>

#include "points/DataLink.h"

namespace velmora {

class TDataSource;
class DetailCore;
class PointListModel;

// One column of the grid.
class TColumn {
public:
    TColumn(QTableView* view, std::int32_t index) : view_(view), index_(index) {}
    // In pixels.
    std::int32_t Width() const;
    void SetWidth(std::int32_t width);
    std::int32_t Index() const { return index_; }

private:
    QPointer<QTableView> view_;
    std::int32_t index_;
};

class TCollection {
public:
    virtual ~TCollection() = default;
    virtual std::int32_t ItemCount() const = 0;
};

// The grid's columns: one per field of the open list, none while it is closed.
class TDBGridColumns : public TCollection {
public:
    std::int32_t ItemCount() const override { return static_cast<std::int32_t>(columns_.size()); }
    TColumn& ColumnByIndex(std::int32_t index) { return columns_.at(index); }

private:
    friend class TDBGrid;
    std::vector<TColumn> columns_;
};

class TDBGrid : private TDataLink {
public:
    explicit TDBGrid(QTableView& view);
    TDBGrid(const TDBGrid&) = delete;
    TDBGrid& operator=(const TDBGrid&) = delete;
    ~TDBGrid() override;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);

    TDBGridColumns& Columns() { return columns_; }
    QTableView* View() const { return view_; }

    // The text that the indicator shows at the current record.
    static constexpr const char* IndicatorMark = "\u25B6";

private:
    DetailCore* DataSet() const;
    void DataSetChanging() override;
    void DataSetChanged() override;
    void RecordMoved(std::int32_t record) override;
    void DataSetDestroying() override;
    void ShowCurrent();
    void RebuildColumns();

    QPointer<QTableView> view_;
    std::unique_ptr<PointListModel> model_;
    TDataSource* dataSource_ = nullptr;
    TDBGridColumns columns_;
    bool following_ = false; // the view is being moved to the data set's current record
    int indicatorRow_ = -1;  // the row the indicator marks
};

} // namespace velmora
