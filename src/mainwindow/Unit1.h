// The main window: the grid of points, the result memo, the three sampling settings and the four
// buttons, built from its description in Unit1.ui.
#pragma once

#include "mainwindow/Buttons.h"
#include "mainwindow/StdCtrls.h"

#include <QMargins>
#include <QPlainTextEdit>
#include <QSize>
#include <QTableView>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace velmora {

// A plain top-level widget rather than a main window: the window has no menu bar, tool bar or
// status bar, and its client area is a scroll area that holds the controls at fixed places.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its description for a screen of screenPixelsPerInch; 0 takes the
    // logical density of the screen at the window's place.
    explicit TForm1(QWidget* parent = nullptr, int screenPixelsPerInch = 0);

    // The sixteen components in the order of the description. The window owns every one.
    // Still to be joined, at the places marked below:
    //   Memo1       TMemo over the plain text field held here (the result list)
    //   DBGrid1     TDBGrid over the plain table view held here (the point grid)
    //   DataSource1 TDataSource, its data set DetailCore
    //   DetailCore  TADOQuery, closed, no connection, statement or parameters
    //   OpenDialog1 TOpenDialog, SaveDialog1 TSaveDialog: filter and default extension from
    //               ComponentSetting("OpenDialog1", "Filter") and so on
    //   GlobeView1  TGlobeView, GlobeApplication1 TGlobeApplication: AutoConnect and ConnectKind
    //               from ComponentSetting
    QPlainTextEdit* Memo1 = nullptr;
    QTableView* DBGrid1 = nullptr;
    // join: DataSource1
    // join: DetailCore
    TButton* Button1 = nullptr;
    TEdit* sampleOffset = nullptr;
    TLabel* Label5 = nullptr;
    TEdit* sampleHeight = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TEdit* Edit1 = nullptr;
    TButton* Button3 = nullptr;
    TButton* Button2 = nullptr;
    // join: OpenDialog1
    // join: SaveDialog1
    // join: GlobeView1
    // join: GlobeApplication1

    // The work of three handlers, set when the window is joined to the point list, the sampling
    // run and the result file; a handler whose work is not set does nothing.
    std::function<void()> OnButton1Click;
    std::function<void()> OnSpeedButton1Click;
    std::function<void()> OnButton2Click;

    // A setting of a component that has no place on the window, as the description gives it,
    // e.g. ("SaveDialog1", "Filter"); an invalid value when the description has none.
    QVariant ComponentSetting(const char* component, const char* setting) const;

public slots:
    // The click handlers, bound to the buttons by the description. The clicked control is
    // sender(); none of them looks at it.
    void Button3Click();
    void Button1Click();
    void Button2Click();
    void SpeedButton1Click();

protected:
    bool event(QEvent* event) override;

private:
    void ApplyDensity(int pixelsPerInch);
    void ApplyBorderIcons();
    void FitFrame();

    QWidget* clientArea_ = nullptr;
    // The outer size that the description gives, frame included.
    QSize frameSize_;
    // The frame margins that the client size was last fitted to.
    QMargins fittedMargins_;
    bool frameSettled_ = false;
};

} // namespace velmora
