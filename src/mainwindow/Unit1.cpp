#include "mainwindow/Unit1.h"

#include "app/Guard.h"
#include "app/MessageDialogs.h"
#include "mainwindow/Forms.h"
#include "points/OpenPointList.h"
#include "sampling/SamplingRun.h"
#include "ui_Unit1.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <algorithm>

#ifndef VELMORA_PUBLISHER_ADDRESS
#error "VELMORA_PUBLISHER_ADDRESS must be defined by the build"
#endif
#ifndef VELMORA_HELP_ADDRESS
#error "VELMORA_HELP_ADDRESS must be defined by the build"
#endif

namespace velmora {

namespace {

// The description's own font height of a control that does not take the window's font.
constexpr char FontHeightProperty[] = "FontHeight";

int ScreenPixelsPerInch(QPoint place) {
    const QScreen* screen = QGuiApplication::screenAt(place);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
}

} // namespace

TForm1::TForm1(QWidget* parent, int screenPixelsPerInch) : QWidget(parent) {
    forms::InstallFaceSubstitutes();

    Ui::TForm1 ui;
    ui.setupUi(this);
    Memo1 = std::make_unique<TMemo>(*ui.Memo1);
    DBGrid1 = std::make_unique<TDBGrid>(*ui.DBGrid1);
    Button1 = ui.Button1;
    sampleOffset = ui.sampleOffset;
    Label5 = ui.Label5;
    sampleHeight = ui.sampleHeight;
    SpeedButton1 = ui.SpeedButton1;
    Edit1 = ui.Edit1;
    Button3 = ui.Button3;
    Button2 = ui.Button2;
    clientArea_ = ui.clientArea;
    frameSize_ = size();
    CreateComponents();

    setWindowTitle(windowTitle() + QString::fromUtf8(VELMORA_PUBLISHER_ADDRESS));

    // The button-face colour behind everything that does not paint its own background.
    QPalette colours = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Window, colours.color(group, QPalette::Button));
    }
    setPalette(colours);

    const QPoint place(property("Left").toInt(), property("Top").toInt());
    ApplyDensity(screenPixelsPerInch > 0 ? screenPixelsPerInch : ScreenPixelsPerInch(place));
    ApplyBorderIcons();

    // The controls keep their places; the client area scrolls over the extent that they cover.
    QSize extent;
    for (QWidget* control : clientArea_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        extent = extent.expandedTo(
            QSize(control->geometry().right() + 1, control->geometry().bottom() + 1));
    }
    clientArea_->setFixedSize(extent);

    move(place);
    FitFrame();
}

void TForm1::CreateComponents() {
    // The components without a place on the window, in the description's order.
    DataSource1 = std::make_unique<TDataSource>();
    DetailCore = std::make_unique<velmora::DetailCore>();
    OpenDialog1 = std::make_unique<TOpenDialog>();
    OpenDialog1->Filter = ComponentSetting("OpenDialog1", "Filter").toString();
    OpenDialog1->DefaultExt = ComponentSetting("OpenDialog1", "DefaultExt").toString();
    SaveDialog1 = std::make_unique<TSaveDialog>();
    SaveDialog1->Filter = ComponentSetting("SaveDialog1", "Filter").toString();
    SaveDialog1->DefaultExt = ComponentSetting("SaveDialog1", "DefaultExt").toString();
    GlobeView1 = std::make_unique<TGlobeView>();
    GlobeApplication1 = std::make_unique<TGlobeApplication>();
    for (const auto& [name, server] :
         {std::pair<const char*, TOleServer*>{"GlobeView1", GlobeView1.get()},
          std::pair<const char*, TOleServer*>{"GlobeApplication1", GlobeApplication1.get()}}) {
        server->AutoConnect = ComponentSetting(name, "AutoConnect").toBool();
        if (ComponentSetting(name, "ConnectKind").toString() == u"ckRunningOrNew") {
            server->ConnectKind = ckRunningOrNew;
        }
    }

    // The references between them, once all exist.
    if (ComponentSetting("DataSource1", "DataSet").toString() == u"DetailCore") {
        DataSource1->SetDataSet(DetailCore.get());
    }
    DBGrid1->SetDataSource(DataSource1.get());
    GlobeView1->Loaded();
    GlobeApplication1->Loaded();
}

QVariant TForm1::ComponentSetting(const char* component, const char* setting) const {
    return property((QByteArray(component) + '.' + setting).constData());
}

void TForm1::ApplyDensity(int pixelsPerInch) {
    const int designPixelsPerInch = property("PixelsPerInch").toInt();
    const int designTextHeight = property("TextHeight").toInt();
    const bool otherDensity = pixelsPerInch != designPixelsPerInch;

    int windowHeight = property(FontHeightProperty).toInt();
    if (otherDensity) {
        windowHeight = forms::WindowFontHeightAt(windowHeight, designPixelsPerInch, pixelsPerInch);
    }
    setFont(forms::FontOfHeight(font(), windowHeight));

    const int textHeight = forms::TextHeight(font());
    const bool scale = otherDensity && textHeight != designTextHeight;
    for (QWidget* control : clientArea_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant ownHeight = control->property(FontHeightProperty);
        int designCell = 0;
        int cell = 0;
        if (ownHeight.isValid()) {
            const int designHeight = ownHeight.toInt();
            const int height = scale ? forms::ScaledFontHeight(designHeight, pixelsPerInch,
                                                               textHeight, designTextHeight)
                                     : designHeight;
            designCell =
                designHeight > 0
                    ? designHeight
                    : forms::TextHeight(forms::FontOfHeight(control->font(), designHeight));
            control->setFont(forms::FontOfHeight(control->font(), height));
            cell = height > 0 ? height : forms::TextHeight(control->font());
        }
        auto* label = qobject_cast<TLabel*>(control);
        if (label != nullptr) {
            // The caption's cells scale with the edges, so the fields that stand in its gaps stay
            // there; the line takes the height of the label's scaled font.
            const double ratio = scale ? double(textHeight) / designTextHeight : 1.0;
            label->SetCellSize(designCell * ratio, cell);
        }
        if (!scale) {
            continue;
        }
        QRect bounds = forms::ScaledBounds(control->geometry(), textHeight, designTextHeight);
        if (qobject_cast<TEdit*>(control) != nullptr) {
            // An edit field's height follows its font.
            bounds.setHeight(forms::TextHeight(control->font()) + 8);
        }
        control->setGeometry(bounds);
        if (label != nullptr) {
            label->AdjustToText();
        }
    }
}

void TForm1::ApplyBorderIcons() {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    const QStringList icons = property("BorderIcons").toString().split(u',', Qt::SkipEmptyParts);
    for (const QString& icon : icons) {
        const QString name = icon.trimmed();
        if (name == u"biSystemMenu") {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        } else if (name == u"biMinimize") {
            flags |= Qt::WindowMinimizeButtonHint;
        } else if (name == u"biMaximize") {
            flags |= Qt::WindowMaximizeButtonHint;
        } else if (name == u"biHelp") {
            flags |= Qt::WindowContextHelpButtonHint;
        }
    }
    setWindowFlags(flags);
}

void TForm1::FitFrame() {
    // Qt sizes the client area; the description gives the outer size. The margins are known once
    // the window system has framed the window (never under the offscreen platform or without a
    // window manager, where the window has no frame).
    const QMargins margins =
        windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    fittedMargins_ = margins;
    resize(frameSize_.width() - margins.left() - margins.right(),
           frameSize_.height() - margins.top() - margins.bottom());
    frameSettled_ = !margins.isNull();
}

bool TForm1::event(QEvent* event) {
    const bool result = QWidget::event(event);
    // Until the frame's margins have come in, fit the client size to them whenever the window
    // system reports a change of the window; afterwards the user's resizing stands. Only the
    // normal state has the description's size: a window that start-up opens maximised or
    // minimised keeps that state.
    const Qt::WindowStates otherStates =
        Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen;
    if (!frameSettled_ && isWindow() && isVisible() && (windowState() & otherStates) == 0) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate: {
            const QMargins margins =
                windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
            if (margins != fittedMargins_) {
                FitFrame();
            }
            break;
        }
        default:
            break;
        }
    }
    return result;
}

void TForm1::Button3Click() {
    // Opens the help page in the user's default browser. The toolkit's opener takes no owner
    // window; its answer is not looked at, and a failure shows nothing.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(VELMORA_HELP_ADDRESS)));
}

void TForm1::Button1Click() {
    Guarded([this] { OpenPointList(*OpenDialog1, *DetailCore, *DBGrid1, this); });
}

void TForm1::Button2Click() {
    Guarded([this] { SaveResults(*SaveDialog1, *Memo1); });
}

void TForm1::SpeedButton1Click() {
    Guarded([this] {
        SamplingRunParts parts{*DetailCore, Memo1->Lines(),     *sampleHeight, *sampleOffset,
                               *Edit1,      *GlobeApplication1, *GlobeView1,   &ShowPlainMessage};
        RunSampling(parts);
    });
}

} // namespace velmora
