// The main window: the grid of points, the result memo, the three sampling settings and the four
// buttons, built from its description in Unit1.ui.
#pragma once

#include "globe/GlobeLib_TLB.h"
#include "mainwindow/Buttons.h"
#include "mainwindow/StdCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "points/DBGrid.h"
#include "points/DataSource.h"
#include "points/DetailCore.h"
#include "results/Memo.h"

#include <QMargins>
#include <QPlainTextEdit>
#include <QSize>
#include <QTableView>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace velmora {

// A plain top-level widget rather than a main window: the window has no menu bar, tool bar or
// status bar, and its client area is a scroll area that holds the controls at fixed places.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its description for a screen of screenPixelsPerInch; 0 takes the
    // logical density of the screen at the window's place. Creates every control and
    // component with the description's settings and connects nothing.
    explicit TForm1(QWidget* parent = nullptr, int screenPixelsPerInch = 0);

    // The sixteen components in the order of the description. The window owns every one and
    // destroys them with itself, the newest first: the wrappers release the viewer's objects
    // they hold, and the point list lets its records go.
    std::unique_ptr<TMemo> Memo1;     // over the description's plain text field
    std::unique_ptr<TDBGrid> DBGrid1; // over the description's table view
    std::unique_ptr<TDataSource> DataSource1;
    std::unique_ptr<velmora::DetailCore> DetailCore;
    TButton* Button1 = nullptr;
    TEdit* sampleOffset = nullptr;
    TLabel* Label5 = nullptr;
    TEdit* sampleHeight = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TEdit* Edit1 = nullptr;
    TButton* Button3 = nullptr;
    TButton* Button2 = nullptr;
    // Dialogs are replaceable so that tests can answer them without showing one.
    std::unique_ptr<TOpenDialog> OpenDialog1;
    std::unique_ptr<TSaveDialog> SaveDialog1;
    std::unique_ptr<TGlobeView> GlobeView1;
    std::unique_ptr<TGlobeApplication> GlobeApplication1;

    // A setting of a component that has no place on the window, as the description gives it,
    // e.g. ("SaveDialog1", "Filter"); an invalid value when the description has none.
    QVariant ComponentSetting(const char* component, const char* setting) const;

public slots:
    // The click handlers, bound to the buttons by the description. The clicked control is
    // sender(); none of them looks at it. Each runs inside the guard: a failure that leaves
    // its work shows in the error box, and the window stays as the work left it.
    void Button3Click();
    void Button1Click();
    void Button2Click();
    void SpeedButton1Click();

protected:
    bool event(QEvent* event) override;

private:
    void CreateComponents();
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
