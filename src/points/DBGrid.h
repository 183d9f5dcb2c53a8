// The data grid over the point list, in the role of the class library's data grid. It
// attaches to a table view that the window's form already holds and shows the data set of
// its data source in it: one column per field titled with its name, the indicator (the
// vertical header, marking the current record and its state), numbers right-aligned as their
// general text with 15 digits, empty cells blank, no records while the list is closed. The
// view's current row and the data set's current record follow each other.
//
// The grid edits the list with the class library's default options: a cell editor over the
// current cell (typing or F2 opens it), Enter, Tab and Shift+Tab, Escape, Insert, Down on the
// last record, Ctrl+Delete after a confirmation, and the pending edit written and an empty
// added record abandoned when the grid loses the keyboard focus. Every action of the grid runs
// inside the guard: a failure goes to the error box and the grid stays as the failure left it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QTableView>

#include "points/DataLink.h"

class QKeyEvent;
class QLineEdit;
class QMouseEvent;

namespace velmora {

class TDataSource;
class DetailCore;
class PointListModel;
class GridEvents;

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

    // The texts that the indicator shows at the current record: browsing, editing, adding.
    static constexpr const char* IndicatorMark = "\u25B6";
    static constexpr const char* EditMark = "\u270E";
    static constexpr const char* InsertMark = "*";

    // The cell editor over the current cell, while it is open (EditorMode).
    bool EditorMode() const { return editorMode_; }
    QLineEdit* InplaceEditor() const;
    // The current column (the field of the current cell).
    std::int32_t SelectedIndex() const { return column_; }

    // Sounded when the cell editor refuses a character; the system's beep unless replaced.
    std::function<void()> Beep;

private:
    friend class GridEvents;

    DetailCore* DataSet() const;
    // TDataLink
    void DataSetChanging() override;
    void DataSetChanged() override;
    void RecordMoved(std::int32_t record) override;
    void DataSetDestroying() override;
    void EditingChanged() override;
    void RecordChanged(std::int32_t record) override;
    void RecordsInserted(std::int32_t first, std::int32_t count) override;
    void RecordsRemoved(std::int32_t first, std::int32_t count) override;
    void UpdateData() override;

    // Runs one action of the grid inside the guard, then shows the data set's state.
    template <class Action> void Act(Action action);
    // The view's current cell, the indicator and the editor as the data set stands.
    void ShowCurrent();
    void RebuildColumns();
    bool InGrid(const QWidget* widget) const;

    // Events, as the view, its viewport and the cell editor receive them; true when handled.
    bool KeyPressed(QKeyEvent& event, bool inEditor);
    bool MousePressed(QMouseEvent& event, bool doubleClick);
    void FocusMoved(QWidget* from, QWidget* to);
    void CurrentCellMoved(int row, int column);

    // The grid's actions.
    void MoveToCell(std::int32_t record, std::int32_t column);
    void MoveBy(std::int32_t records);
    void TabTo(bool backwards);
    void Escape();
    void ConfirmAndDelete();
    void TypeText(QKeyEvent& event);
    void ExitGrid();

    // The cell editor.
    void ShowEditor();
    void HideEditor();
    void PlaceEditor();
    // Writes the editor's typed text into its field, without a post; the editor stays open.
    // A text the field refuses fails here and stays in the editor.
    void ApplyEditorText();
    bool TakesText(const QString& text) const;

    QPointer<QTableView> view_;
    std::unique_ptr<PointListModel> model_;
    std::unique_ptr<GridEvents> events_;
    QPointer<QLineEdit> editor_;
    TDataSource* dataSource_ = nullptr;
    TDBGridColumns columns_;
    std::int32_t column_ = 0;       // the current column
    std::int32_t editorColumn_ = 0; // the field the open editor edits
    bool editorMode_ = false;
    bool following_ = false; // the view is being moved to the data set's current record
    int indicatorRow_ = -1;  // the row the indicator marks
};

} // namespace velmora
