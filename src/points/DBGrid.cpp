/*
 * Shows a data set in a table view and turns keys, clicks and focus changes into actions on that
 * data set. An event filter passes input to the grid, whose actions run through Act: the action
 * changes the data set, the data set reports back through the link methods, and these update the
 * model, the editor and the current cell. ShowCurrent then brings the view into line with the data
 * set's record. The flag following_ marks changes the grid itself makes to the view, so that they
 * are not taken for a user's move. A change of the whole data set must run as DataSetChanging
 * followed by DataSetChanged.
 */
#include "points/DBGrid.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>

#include "app/Guard.h"
#include "app/MessageDialogs.h"
#include "platform/sysutils/Catalogue.h"
#include "points/DataSource.h"
#include "points/DetailCore.h"

namespace velmora {

// The data set as a table: read through, nothing copied, so that a sheet of any size shows
// at once; only the cells in sight are ever formed. The row count is the model's own, moved
// only as the data set reports records coming and going, so that the view always sees counts
// that match what it was told.
class PointListModel : public QAbstractTableModel {
public:
    PointListModel() = default;

    // Belongs between BeginReset and EndReset, since it changes the column count and the row count
    // without telling the view.
    void SetDataSet(DetailCore* dataSet) { dataSet_ = dataSet; }
    void BeginReset() { beginResetModel(); }
    // The count is taken before endResetModel, because the view asks for the new size as soon as
    // the reset ends.
    void EndReset() {
        rows_ = dataSet_ == nullptr ? 0 : dataSet_->RecordCount();
        endResetModel();
    }
    // Has the header texts of the row that loses the mark and the row that gains it read again.
    // Either may be -1 or out of range and is then skipped; passing the same row twice refreshes a
    // mark whose state has changed.
    void IndicatorMoved(int from, int to) {
        if (from >= 0 && from < rowCount()) {
            emit headerDataChanged(Qt::Vertical, from, from);
        }
        if (to >= 0 && to < rowCount()) {
            emit headerDataChanged(Qt::Vertical, to, to);
        }
    }
    void RowChanged(int row) {
        if (row >= 0 && row < rowCount() && columnCount() > 0) {
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        }
    }
    // The data set already holds the new records when this is called, so the model's own count has
    // to lag behind until beginInsertRows has announced the change. A position past the end is
    // taken as an append.
    void RowsInserted(int first, int count) {
        first = std::clamp(first, 0, rows_);
        beginInsertRows(QModelIndex(), first, first + count - 1);
        rows_ += count;
        endInsertRows();
    }
    // Cuts the range to the rows the model knows: with 5 rows, removing 4 from row 3 becomes a
    // removal of rows 3 and 4, leaving 3.
    void RowsRemoved(int first, int count) {
        if (first < 0 || first >= rows_) {
            return;
        }
        count = std::min(count, rows_ - first);
        beginRemoveRows(QModelIndex(), first, first + count - 1);
        rows_ -= count;
        endRemoveRows();
    }

    // A valid parent gets 0 because the rows of a table have no children; the same holds for the
    // columns.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() || dataSet_ == nullptr ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() || dataSet_ == nullptr ? 0 : dataSet_->FieldCount();
    }

    // Cells are read from the field on each request, so a repaint is enough to show a changed
    // value. An empty text is given as an invalid variant, which leaves the cell blank.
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
        // Rows other than the current one get an empty text in place of the row number that the
        // base model would supply.
        if (section != dataSet_->RecNo()) {
            return QVariant(QString());
        }
        switch (dataSet_->State()) {
        case TDataSetState::dsEdit:
            return QVariant(QString::fromUtf8(TDBGrid::EditMark));
        case TDataSetState::dsInsert:
            return QVariant(QString::fromUtf8(TDBGrid::InsertMark));
        default:
            return QVariant(QString::fromUtf8(TDBGrid::IndicatorMark));
        }
    }

    // The grid edits through its own cell editor; the view's editing stays off.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    DetailCore* dataSet_ = nullptr;
    int rows_ = 0;
};

// Hands the events of the view, its viewport and the cell editor to the grid.
class GridEvents : public QObject {
public:
    explicit GridEvents(TDBGrid& grid) : grid_(grid) {}

    // Returning true stops the event here, so the view or the editor does not act on it as well;
    // false lets it go on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool inEditor = grid_.editor_ && watched == grid_.editor_.data();
        switch (event->type()) {
        case QEvent::KeyPress:
            if (watched == grid_.view_.data() || inEditor) {
                return grid_.KeyPressed(*static_cast<QKeyEvent*>(event), inEditor);
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (grid_.view_ && watched == grid_.view_->viewport()) {
                return grid_.MousePressed(*static_cast<QMouseEvent*>(event),
                                          event->type() == QEvent::MouseButtonDblClick);
            }
            break;
        case QEvent::Resize:
            // The event is only observed: the editor is moved to its cell and the resize still
            // reaches the widget it was meant for.
            if (grid_.editorMode_) {
                grid_.PlaceEditor();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    TDBGrid& grid_;
};

// The width is kept by the view, not here, so a column dragged by the user is reported as it
// stands. Once the view is gone the width reads 0 and setting it does nothing.
std::int32_t TColumn::Width() const {
    return view_ ? view_->columnWidth(index_) : 0;
}

void TColumn::SetWidth(std::int32_t width) {
    if (view_) {
        view_->setColumnWidth(index_, width);
    }
}

TDBGrid::TDBGrid(QTableView& view)
    : Beep([] { QApplication::beep(); }), view_(&view), model_(std::make_unique<PointListModel>()),
      events_(std::make_unique<GridEvents>(*this)) {
    // The view creates its selection model when a model is set, so this has to come before the
    // connection to selectionModel() below.
    view.setModel(model_.get());
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* indicator = view.verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultAlignment(Qt::AlignCenter);
    const QFontMetrics marks(indicator->font());
    int markWidth = 0;
    // The indicator is as wide as the widest of the three marks plus 8 pixels, so it keeps its
    // width as the state changes: a widest mark of 14 pixels gives 22.
    for (const char* mark : {IndicatorMark, EditMark, InsertMark}) {
        markWidth = std::max(markWidth, marks.horizontalAdvance(QString::fromUtf8(mark)));
    }
    indicator->setFixedWidth(markWidth + 8);
    // One line a record, as the class library's grid draws it: no wrapping, texts clipped.
    const int lineHeight = QFontMetrics(view.font()).height();
    indicator->setMinimumSectionSize(lineHeight + 2);
    indicator->setDefaultSectionSize(lineHeight + 6);
    view.setWordWrap(false);
    view.setTextElideMode(Qt::ElideNone);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    view.installEventFilter(events_.get());
    view.viewport()->installEventFilter(events_.get());
    // The slots here use events_ as their context object, so destroying it disconnects them. Moves
    // made while following_ is set are the grid's own and are not sent back to the data set.
    QObject::connect(view.selectionModel(), &QItemSelectionModel::currentChanged, events_.get(),
                     [this](const QModelIndex& current, const QModelIndex&) {
                         if (!following_ && current.isValid()) {
                             CurrentCellMoved(current.row(), current.column());
                         }
                     });
    // The editor keeps to its cell as the view scrolls and its columns are resized.
    const auto place = [this] {
        if (editorMode_) {
            PlaceEditor();
        }
    };
    QObject::connect(view.horizontalScrollBar(), &QScrollBar::valueChanged, events_.get(), place);
    QObject::connect(view.verticalScrollBar(), &QScrollBar::valueChanged, events_.get(), place);
    QObject::connect(view.horizontalHeader(), &QHeaderView::sectionResized, events_.get(), place);
    if (qApp != nullptr) {
        QObject::connect(qApp, &QApplication::focusChanged, events_.get(),
                         [this](QWidget* from, QWidget* to) { FocusMoved(from, to); });
    }
}

TDBGrid::~TDBGrid() {
    // The link goes first, so that the data source no longer calls into a grid that is being taken
    // apart.
    if (dataSource_ != nullptr) {
        dataSource_->RemoveLink(*this);
    }
    events_.reset(); // no more events, nor slots, reach the grid
    if (view_) {
        // The editor is a child of the viewport and would otherwise live on as long as the view
        // does. If the view has already gone, it took the editor with it.
        delete editor_.data();
        if (view_->model() == model_.get()) {
            view_->setModel(nullptr);
        }
    }
}

// The widget is kept hidden between uses, so its existence does not mean that a cell is being
// edited; editorMode_ decides.
QLineEdit* TDBGrid::InplaceEditor() const {
    return editorMode_ ? editor_.data() : nullptr;
}

// Asked for anew on each use rather than kept, so that the answer follows the data source.
DetailCore* TDBGrid::DataSet() const {
    return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

// The exchange is bracketed by the same two calls that a data set makes on opening and closing, so
// the model is in a reset while its source changes. Text typed but not yet written is dropped.
// Null detaches the grid and leaves it empty.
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

// ---- What the data set tells ----

void TDBGrid::DataSetChanging() {
    HideEditor();
    following_ = true;
    model_->BeginReset();
    indicatorRow_ = -1;
}

// The model gets its new data set before the reset ends, and following_ is cleared only
// afterwards. The columns are rebuilt from the new field count before the current cell is shown,
// starting at column 0.
void TDBGrid::DataSetChanged() {
    model_->SetDataSet(DataSet());
    model_->EndReset();
    following_ = false;
    column_ = 0;
    RebuildColumns();
    ShowCurrent();
}

void TDBGrid::DataSetDestroying() {
    // The data source goes away.
    HideEditor();
    // The whole reset is done here, since no DataSetChanged has to follow. With dataSource_ null,
    // the destructor no longer calls RemoveLink on an object that is going away.
    following_ = true;
    model_->BeginReset();
    dataSource_ = nullptr;
    model_->SetDataSet(nullptr);
    model_->EndReset();
    following_ = false;
    RebuildColumns();
}

void TDBGrid::RecordMoved(std::int32_t record) {
    (void)record;
    // Hiding drops unwritten text, so text worth keeping has to be written before the record
    // changes; UpdateData is the call for that.
    HideEditor();
    ShowCurrent();
}

void TDBGrid::EditingChanged() {
    DetailCore* dataSet = DataSet();
    // The editor stays open when the state turns to editing or adding, because typing into it is
    // one of the things that starts an edit. With browsing, or without a data set, it closes.
    if (dataSet == nullptr || dataSet->State() == TDataSetState::dsBrowse) {
        HideEditor();
    }
    // The record is often the same as before; the mark is refreshed because its text depends on
    // the state.
    model_->IndicatorMoved(indicatorRow_, dataSet != nullptr ? dataSet->RecNo() : -1);
}

void TDBGrid::RecordChanged(std::int32_t record) {
    model_->RowChanged(record);
}

void TDBGrid::RecordsInserted(std::int32_t first, std::int32_t count) {
    following_ = true;
    model_->RowsInserted(first, count);
    following_ = false;
    // The remembered row may now hold another record, so it is forgotten and ShowCurrent sets it
    // again.
    indicatorRow_ = -1;
    ShowCurrent();
}

void TDBGrid::RecordsRemoved(std::int32_t first, std::int32_t count) {
    HideEditor();
    // When the current row is removed, Qt's selection model picks another one by itself. Without
    // the flag that choice would reach MoveToCell and move the data set.
    following_ = true;
    model_->RowsRemoved(first, count);
    following_ = false;
    indicatorRow_ = -1;
    ShowCurrent();
}

// Lets a refused text fail in the caller's hands, so that the post or move which asked for it can
// stop.
void TDBGrid::UpdateData() {
    ApplyEditorText();
}

// Replaces the column objects, so references taken from ColumnByIndex earlier are no longer valid
// after a call.
void TDBGrid::RebuildColumns() {
    columns_.columns_.clear();
    const int count = model_->columnCount();
    columns_.columns_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        columns_.columns_.emplace_back(view_.data(), i);
    }
}

// Takes the data set as the authority and moves the view to it, never the other way round. With no
// current record, or one the model has not yet been told of, only the mark is removed; a later
// notice of inserted rows calls this again.
void TDBGrid::ShowCurrent() {
    DetailCore* dataSet = DataSet();
    if (!view_ || dataSet == nullptr || !dataSet->Active() || dataSet->RecNo() < 0 ||
        dataSet->RecNo() >= model_->rowCount()) {
        model_->IndicatorMoved(indicatorRow_, -1);
        indicatorRow_ = -1;
        return;
    }
    // Keeps the column within the present fields: column 6 with 4 fields becomes 3, and with no
    // fields it becomes 0.
    column_ = std::clamp(column_, 0, std::max(model_->columnCount() - 1, 0));
    const QModelIndex index = model_->index(dataSet->RecNo(), column_);
    if (view_->currentIndex() != index) {
        following_ = true;
        view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        following_ = false;
    }
    view_->scrollTo(index);
    model_->IndicatorMoved(indicatorRow_, dataSet->RecNo());
    indicatorRow_ = dataSet->RecNo();
    if (editorMode_) {
        PlaceEditor();
    }
}

// ShowCurrent runs after a failed action too. If the view has already moved to another row and the
// data set refused to follow, this takes the view back to the record that is still current.
template <class Action> void TDBGrid::Act(Action action) {
    Guarded(action);
    ShowCurrent();
}

// Counts the view and the widgets inside it, such as the viewport and the open editor, so focus
// passing between them is not a departure.
bool TDBGrid::InGrid(const QWidget* widget) const {
    return widget != nullptr && view_ && (widget == view_ || view_->isAncestorOf(widget));
}

// ---- Events ----

bool TDBGrid::KeyPressed(QKeyEvent& event, bool inEditor) {
    DetailCore* dataSet = DataSet();
    if (dataSet == nullptr || !dataSet->Active()) {
        return false;
    }
    // Other flags, the keypad one among them, are masked out, so Insert on the keypad still counts
    // as a plain key and Ctrl+Delete there still matches.
    const Qt::KeyboardModifiers modifiers =
        event.modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool plain = modifiers == Qt::NoModifier;
    const bool ctrlOrAlt = (modifiers & (Qt::ControlModifier | Qt::AltModifier)) != 0;
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (ctrlOrAlt) {
            return false;
        }
        Act([&] { TabTo(event.key() == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier) != 0); });
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (ctrlOrAlt) {
            return false;
        }
        // Enter toggles: it writes and closes an open editor, or opens one. If the field refuses
        // the text, the failure skips HideEditor and the text stays for correction.
        Act([&] {
            if (editorMode_) {
                ApplyEditorText();
                HideEditor();
            } else {
                ShowEditor();
            }
        });
        return true;
    case Qt::Key_Escape:
        Act([&] { Escape(); });
        return true;
    case Qt::Key_F2:
        if (!plain) {
            return false;
        }
        Act([&] { ShowEditor(); });
        return true;
    case Qt::Key_Insert:
        if (!plain) {
            return false;
        }
        Act([&] { dataSet->Insert(); });
        return true;
    case Qt::Key_Delete:
        if (modifiers == Qt::ControlModifier) {
            Act([&] { ConfirmAndDelete(); });
            return true;
        }
        // Without Ctrl the key goes on to its widget, so in the editor it deletes a character as
        // usual.
        return false;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (ctrlOrAlt) {
            return false;
        }
        Act([&] { MoveBy(event.key() == Qt::Key_Up ? -1 : 1); });
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        if (ctrlOrAlt) {
            return false;
        }
        const int rowHeight = std::max(view_->verticalHeader()->defaultSectionSize(), 1);
        // A page is one row less than fits, so one row stays in sight across the jump: a viewport
        // of 240 pixels with rows of 22 fits 10 and moves by 9.
        const int page = std::max(view_->viewport()->height() / rowHeight - 1, 1);
        Act([&] { MoveBy(event.key() == Qt::Key_PageUp ? -page : page); });
        return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        if (inEditor && !(modifiers & Qt::ControlModifier)) {
            return false; // the caret
        }
        const bool home = event.key() == Qt::Key_Home;
        Act([&] {
            // With Ctrl the record changes and the column stays; without it the column changes and
            // the record stays. In an empty list End asks for record -1, which MoveToCell ignores.
            if (modifiers & Qt::ControlModifier) {
                MoveToCell(home ? 0 : dataSet->RecordCount() - 1, column_);
            } else {
                MoveToCell(dataSet->RecNo(), home ? 0 : dataSet->FieldCount() - 1);
            }
        });
        return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (inEditor || ctrlOrAlt) {
            return false;
        }
        Act([&] {
            // No check at the edges is needed, as MoveToCell clamps the column: Left in column 0
            // asks for -1 and stays at 0.
            MoveToCell(dataSet->RecNo(), column_ + (event.key() == Qt::Key_Left ? -1 : 1));
        });
        return true;
    default:
        break;
    }
    const QString text = event.text();
    // Keys such as Backspace carry a control character as their text; they fail isPrint and pass
    // through to the editor.
    if (text.isEmpty() || ctrlOrAlt || !text.at(0).isPrint()) {
        return false;
    }
    if (inEditor) {
        if (TakesText(text)) {
            return false; // the editor takes it; the record goes into editing as it changes
        }
        Beep();
        return true;
    }
    Act([&] { TypeText(event); });
    return true;
}

bool TDBGrid::MousePressed(QMouseEvent& event, bool doubleClick) {
    DetailCore* dataSet = DataSet();
    if (event.button() != Qt::LeftButton || dataSet == nullptr || !dataSet->Active()) {
        return false;
    }
    // The filter takes mouse events from the viewport alone, so the position is already in the
    // coordinates that indexAt expects. A press outside the cells is left to the view.
    const QModelIndex index = view_->indexAt(event.position().toPoint());
    if (!index.isValid()) {
        return false;
    }
    Act([&] {
        // If this move fails, the rest of the action is skipped, so a double click does not open
        // the editor on the old cell.
        MoveToCell(index.row(), index.column());
        if (doubleClick) {
            ShowEditor();
        }
    });
    // The click gave the view the focus; an editor still open (a move that failed) keeps it.
    if (editorMode_ && editor_) {
        editor_->setFocus(Qt::MouseFocusReason);
    } else if (view_) {
        view_->setFocus(Qt::MouseFocusReason);
    }
    return true;
}

void TDBGrid::FocusMoved(QWidget* from, QWidget* to) {
    // Only a move to another control of the same window leaves the grid: a box or another
    // window taking the focus for a while does not.
    if (!view_ || !InGrid(from) || to == nullptr || InGrid(to) || to->window() != view_->window()) {
        return;
    }
    Act([&] { ExitGrid(); });
}

void TDBGrid::CurrentCellMoved(int row, int column) {
    // The view moved its current cell by itself (a click on the indicator, a call from code).
    Act([&] { MoveToCell(row, column); });
}

// ---- Actions ----

void TDBGrid::MoveToCell(std::int32_t record, std::int32_t column) {
    DetailCore* dataSet = DataSet();
    if (dataSet == nullptr || !dataSet->Active() || dataSet->FieldCount() == 0) {
        return;
    }
    column = std::clamp(column, 0, dataSet->FieldCount() - 1);
    if (record < 0 || record >= dataSet->RecordCount()) {
        return;
    }
    // Within the same record no data set call is made, so the editor's text is written here. It
    // must be written before hiding, which discards it, and column_ changes last, so a refused
    // text leaves the cell as it was. A move to the cell already current leaves an open editor
    // alone.
    if (record == dataSet->RecNo()) {
        if (column != column_) {
            ApplyEditorText();
            HideEditor();
            column_ = column;
        }
        return;
    }
    // The column is taken over only after the record move has succeeded; a failure leaves both as
    // they were. Act then shows the new column.
    dataSet->MoveToRecord(record);
    column_ = column;
}

// Expects a data set, which KeyPressed has checked. Moves beyond the ends stop there: from record
// 7 of 10, a move by 9 is clamped from 16 to 9. In an empty list last is -1, so Down appends the
// first record.
void TDBGrid::MoveBy(std::int32_t records) {
    DetailCore* dataSet = DataSet();
    const std::int32_t last = dataSet->RecordCount() - 1;
    if (records == 1 && dataSet->RecNo() >= last) {
        // Down on the last record adds one at the end.
        dataSet->Append();
        return;
    }
    if (last < 0) {
        return;
    }
    MoveToCell(std::clamp(dataSet->RecNo() + records, 0, last), column_);
}

// Runs through the cells row by row. With 3 fields, Tab in column 2 of record 0 goes to column 0
// of record 1, and Shift+Tab goes back the same way. Shift+Tab in the very first cell does
// nothing.
void TDBGrid::TabTo(bool backwards) {
    DetailCore* dataSet = DataSet();
    const std::int32_t fields = dataSet->FieldCount();
    if (fields == 0) {
        return;
    }
    const std::int32_t record = dataSet->RecNo();
    if (backwards) {
        if (column_ > 0) {
            MoveToCell(record, column_ - 1);
        } else if (record > 0) {
            MoveToCell(record - 1, fields - 1);
        }
        return;
    }
    if (record >= 0 && column_ < fields - 1) {
        MoveToCell(record, column_ + 1);
    } else if (record + 1 < dataSet->RecordCount()) {
        MoveToCell(record + 1, 0);
    } else {
        // Past the last cell of the last record: a new record at the end.
        dataSet->Append();
        // Set after Append, so that if adding the record fails the column stays where it was.
        column_ = 0;
    }
}

// Works in two steps: with typed text in the editor, the first press only drops that text and the
// record keeps its state; the next press cancels the record's edit.
void TDBGrid::Escape() {
    DetailCore* dataSet = DataSet();
    if (editorMode_ && editor_ && editor_->isModified()) {
        // The typed text goes; the cell's value comes back.
        HideEditor();
        model_->RowChanged(dataSet->RecNo());
        return;
    }
    HideEditor();
    dataSet->Cancel();
}

void TDBGrid::ConfirmAndDelete() {
    DetailCore* dataSet = DataSet();
    // Checked before the question, so an empty list does not ask about a record that is not there.
    if (dataSet->IsEmpty()) {
        return;
    }
    if (!ShowConfirmMessage(catalogue::DeleteRecordQuestion)) {
        return;
    }
    dataSet->Delete();
}

void TDBGrid::TypeText(QKeyEvent& event) {
    // Tested before anything else, so a refused character neither adds a record to an empty list
    // nor opens the editor.
    if (!TakesText(event.text())) {
        Beep();
        return;
    }
    DetailCore* dataSet = DataSet();
    if (dataSet->IsEmpty()) {
        dataSet->Append();
    }
    ShowEditor();
    if (!editorMode_) {
        return;
    }
    // The character replaces the cell's text, selected as the editor opens.
    QKeyEvent typed(event.type(), event.key(), event.modifiers(), event.text(),
                    event.isAutoRepeat(), static_cast<ushort>(event.count()));
    // The copy passes through the event filter again, now as a key in the editor. KeyPressed
    // accepts the text and returns false, the line edit inserts it, and its textEdited signal puts
    // the record into editing.
    QApplication::sendEvent(editor_.data(), &typed);
}

void TDBGrid::ExitGrid() {
    // Written first, so that Modified below can take account of it and a record just typed into is
    // not mistaken for an empty one. A refused text fails here, and neither the hiding nor the
    // cancel is done. The record is not posted here.
    ApplyEditorText();
    HideEditor();
    DetailCore* dataSet = DataSet();
    if (dataSet != nullptr && dataSet->State() == TDataSetState::dsInsert && !dataSet->Modified()) {
        dataSet->Cancel();
    }
}

// ---- The cell editor ----

bool TDBGrid::TakesText(const QString& text) const {
    DetailCore* dataSet = DataSet();
    if (dataSet == nullptr || column_ < 0 || column_ >= dataSet->FieldCount()) {
        return false;
    }
    const TRecordField& field = dataSet->FieldByIndex(column_);
    // Checked by whole code points, so a character stored as a surrogate pair reaches the field as
    // one.
    for (const char32_t c : text.toUcs4()) {
        if (!field.IsValidChar(c)) {
            return false;
        }
    }
    return true;
}

void TDBGrid::ShowEditor() {
    DetailCore* dataSet = DataSet();
    // An editor that is already open is left as it is, together with its text and caret.
    if (editorMode_ || !view_ || dataSet == nullptr || !dataSet->Active() || dataSet->RecNo() < 0 ||
        column_ < 0 || column_ >= dataSet->FieldCount()) {
        return;
    }
    if (!editor_) {
        // Created on first use and then reused for other cells. As a child of the viewport it
        // shares the coordinates in which the view gives cell rectangles.
        editor_ = new QLineEdit(view_->viewport());
        editor_->setFrame(false);
        editor_->hide();
        editor_->installEventFilter(events_.get());
        // A change typed into the editor puts the record into editing (the data source's
        // AutoEdit).
        QObject::connect(editor_.data(), &QLineEdit::textEdited, events_.get(), [this] {
            Act([this] {
                if (DetailCore* ds = DataSet(); ds != nullptr && ds->Active()) {
                    ds->Edit();
                }
            });
        });
    }
    const TRecordField& field = dataSet->FieldByIndex(column_);
    // Remembered apart from column_, so the text goes back to the field it was taken from even if
    // the current column has changed.
    editorColumn_ = column_;
    editor_->setText(QString::fromUtf8(field.DisplayText(dataSet->RecNo())));
    editor_->setModified(false);
    editor_->setAlignment((field.RightAligned() ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignVCenter);
    editorMode_ = true;
    PlaceEditor();
    editor_->show();
    // Follows show(), since a hidden widget does not receive the focus. The selection comes last,
    // so that the first typed character replaces the old text.
    editor_->setFocus(Qt::OtherFocusReason);
    editor_->selectAll();
}

// Discards whatever is in the editor; callers that want to keep the text call ApplyEditorText
// first.
void TDBGrid::HideEditor() {
    if (!editorMode_) {
        return;
    }
    // Cleared before the focus moves, so that handlers run by the focus change already find the
    // editor closed.
    editorMode_ = false;
    if (!editor_) {
        return;
    }
    // The focus stays in the grid: hiding the focused editor would hand it to the next
    // control, and the grid would seem to have been left.
    if (editor_->hasFocus() && view_) {
        view_->setFocus(Qt::OtherFocusReason);
    }
    editor_->hide();
    editor_->setModified(false);
}

void TDBGrid::PlaceEditor() {
    DetailCore* dataSet = DataSet();
    if (!editor_ || !view_ || dataSet == nullptr || dataSet->RecNo() < 0) {
        return;
    }
    const QModelIndex index = model_->index(dataSet->RecNo(), editorColumn_);
    editor_->setGeometry(view_->visualRect(index));
}

// An unmodified editor writes nothing. This matters for numbers: the editor holds the display
// text, which may have fewer digits than the stored value, and opening and closing a cell must not
// shorten it.
void TDBGrid::ApplyEditorText() {
    DetailCore* dataSet = DataSet();
    if (!editorMode_ || !editor_ || !editor_->isModified() || dataSet == nullptr ||
        !dataSet->Active() || editorColumn_ >= dataSet->FieldCount()) {
        return;
    }
    TRecordField& field = dataSet->FieldByIndex(editorColumn_);
    field.SetText(editor_->text().toStdString());
    // Reached only when the field accepted the text; after a failure the flag stays set and the
    // text still counts as unwritten.
    editor_->setModified(false);
}

} // namespace velmora
