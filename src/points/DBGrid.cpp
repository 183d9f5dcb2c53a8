#include "points/DBGrid.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include "points/DataSource.h"
#include "points/DetailCore.h"

namespace velmora {

// The data set as a table: read through, nothing copied, so that a sheet of any size shows
// at once; only the cells in sight are ever formed.
class PointListModel : public QAbstractTableModel {
public:
    PointListModel() = default;

    void SetDataSet(DetailCore* dataSet) { dataSet_ = dataSet; }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void IndicatorMoved(int from, int to) {
        if (from >= 0 && from < rowCount()) {
            emit headerDataChanged(Qt::Vertical, from, from);
        }
        if (to >= 0 && to < rowCount()) {
            emit headerDataChanged(Qt::Vertical, to, to);
        }
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() || dataSet_ == nullptr ? 0 : dataSet_->RecordCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() || dataSet_ == nullptr ? 0 : dataSet_->FieldCount();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || dataSet_ == nullptr || index.row() >= rowCount() ||
            index.column() >= columnCount()) {
            return {};
        }
        TRecordField& field = dataSet_->FieldByIndex(index.column());
        switch (role) {
        case Qt::DisplayRole: {
            const std::string text = field.DisplayText(index.row());
            return text.empty() ? QVariant() : QVariant(QString::fromUtf8(text));
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(
                (field.RightAligned() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (dataSet_ == nullptr || role != Qt::DisplayRole) {
            return {};
        }
        if (orientation == Qt::Horizontal) {
            return section < columnCount()
                       ? QVariant(QString::fromUtf8(dataSet_->FieldByIndex(section).FieldName()))
                       : QVariant();
        }
        return section == dataSet_->RecNo() ? QVariant(QString::fromUtf8(TDBGrid::IndicatorMark))
                                            : QVariant(QString());
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    DetailCore* dataSet_ = nullptr;
};

std::int32_t TColumn::Width() const {
    return view_ ? view_->columnWidth(index_) : 0;
}

void TColumn::SetWidth(std::int32_t width) {
    if (view_) {
        view_->setColumnWidth(index_, width);
    }
}

TDBGrid::TDBGrid(QTableView& view) : view_(&view), model_(std::make_unique<PointListModel>()) {
    view.setModel(model_.get());
    QHeaderView* indicator = view.verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultAlignment(Qt::AlignCenter);
    indicator->setFixedWidth(QFontMetrics(indicator->font()).horizontalAdvance(QChar(0x25B6)) + 8);
    // One line a record, as the class library's grid draws it: no wrapping, texts clipped.
    const int lineHeight = QFontMetrics(view.font()).height();
    indicator->setMinimumSectionSize(lineHeight + 2);
    indicator->setDefaultSectionSize(lineHeight + 6);
    view.setWordWrap(false);
    view.setTextElideMode(Qt::ElideNone);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    QObject::connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, model_.get(),
                     [this](const QModelIndex& current, const QModelIndex&) {
                         DetailCore* dataSet = DataSet();
                         if (following_ || dataSet == nullptr || !current.isValid() ||
                             !dataSet->Active()) {
                             return;
                         }
                         dataSet->MoveToRecord(current.row());
                     });
}

TDBGrid::~TDBGrid() {
    if (dataSource_ != nullptr) {
        dataSource_->RemoveLink(*this);
    }
    if (view_ && view_->model() == model_.get()) {
        view_->setModel(nullptr);
    }
}

DetailCore* TDBGrid::DataSet() const {
    return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TDBGrid::SetDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_) {
        return;
    }
    DataSetChanging();
    if (dataSource_ != nullptr) {
        dataSource_->RemoveLink(*this);
    }
    dataSource_ = dataSource;
    if (dataSource_ != nullptr) {
        dataSource_->AddLink(*this);
    }
    DataSetChanged();
}

void TDBGrid::DataSetChanging() {
    model_->BeginReset();
    indicatorRow_ = -1;
}

void TDBGrid::DataSetChanged() {
    model_->SetDataSet(DataSet());
    model_->EndReset();
    RebuildColumns();
    ShowCurrent();
}

void TDBGrid::DataSetDestroying() {
    // The data source goes away.
    model_->BeginReset();
    dataSource_ = nullptr;
    model_->SetDataSet(nullptr);
    model_->EndReset();
    RebuildColumns();
}

void TDBGrid::RecordMoved(std::int32_t record) {
    (void)record;
    ShowCurrent();
}

void TDBGrid::RebuildColumns() {
    columns_.columns_.clear();
    const int count = model_->columnCount();
    columns_.columns_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        columns_.columns_.emplace_back(view_.data(), i);
    }
}

void TDBGrid::ShowCurrent() {
    DetailCore* dataSet = DataSet();
    if (!view_ || dataSet == nullptr || !dataSet->Active() || dataSet->RecNo() < 0) {
        model_->IndicatorMoved(indicatorRow_, -1);
        indicatorRow_ = -1;
        return;
    }
    const QModelIndex was = view_->currentIndex();
    const int column = was.isValid() ? was.column() : 0;
    const QModelIndex index = model_->index(dataSet->RecNo(), column);
    following_ = true;
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    following_ = false;
    view_->scrollTo(index);
    model_->IndicatorMoved(indicatorRow_, dataSet->RecNo());
    indicatorRow_ = dataSet->RecNo();
}

} // namespace velmora
