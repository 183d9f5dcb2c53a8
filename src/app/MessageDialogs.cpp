/*
 * Shows a message, or a question with OK and Cancel, in a dialog laid out by hand from font
 * metrics. The two Show functions first turn to standard error when there is no QApplication;
 * otherwise they note the focus, build a TMessageForm and run it modally. The constructor measures
 * the text, derives the fixed window size from it and then places the children by the same
 * numbers, so measuring and drawing must use the same font and flags. The form keeps the unaltered
 * text beside the displayed one for copying to the clipboard.
 */
#include "app/MessageDialogs.h"

#include "app/Application.h"
#include "app/BoxPlacement.h"
#include "app/FocusKeeper.h"
#include "platform/sysutils/Catalogue.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora {

namespace {

constexpr int IconSize = 32;
constexpr Qt::Alignment TextFlagsAlign = Qt::AlignLeft | Qt::AlignTop;
constexpr int TextFlags = Qt::TextWordWrap | Qt::TextExpandTabs;

// n * numerator / denominator, rounded half away from zero, as dialog units are scaled.
int Scale(int n, int numerator, int denominator) {
    return static_cast<int>(std::lround(static_cast<double>(n) * numerator / denominator));
}

// Draws its text with the same wrapping and tab expansion by which the box was measured.
class WrappedText : public QLabel {
public:
    explicit WrappedText(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
    }

protected:
    // Replaces QLabel's own drawing, whose layout could break lines elsewhere than the measured
    // rectangle allows for.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), static_cast<int>(TextFlagsAlign) | TextFlags, text());
    }
};

QString DividerLine() {
    return QString(27, QLatin1Char('-')) + QStringLiteral("\r\n");
}

} // namespace

TMessageForm::TMessageForm(Kind kind, const QString& text, const QString& caption)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      text_(text) {
    setWindowTitle(caption);
    setFont(QApplication::font("QMessageBox"));
    setWindowModality(Qt::ApplicationModal);

    // Dialog units: a quarter of the average width of the letters, an eighth of the height.
    const QFontMetrics metrics(font());
    // The sum over all 52 letters is divided as integers: a total of 390 gives 7, not 7.5.
    const int averageWidth = metrics.horizontalAdvance(QStringLiteral(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                             52;
    const int charHeight = metrics.height();
    const int horzMargin = Scale(8, averageWidth, 4);
    const int vertMargin = Scale(8, charHeight, 8);
    const int horzSpacing = Scale(10, averageWidth, 4);
    const int vertSpacing = Scale(10, charHeight, 8);
    int buttonWidth = Scale(50, averageWidth, 4);
    const int buttonHeight = Scale(14, charHeight, 8);
    const int buttonSpacing = Scale(4, averageWidth, 4);

    const QScreen* primary = QGuiApplication::primaryScreen();
    const int wrapWidth = primary != nullptr ? primary->geometry().width() / 2 : 320;
    // A CR LF is one line break, as the window system draws it.
    const QString shown = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The height of 0 is only a starting point: the result takes the height that the wrapped lines
    // need, and its width can be less than wrapWidth.
    const QRect textRect = metrics.boundingRect(
        QRect(0, 0, wrapWidth, 0), static_cast<int>(TextFlagsAlign) | TextFlags, shown);
    const bool withIcon = kind == Kind::Confirm;
    const int textLeft = horzMargin + (withIcon ? IconSize + horzSpacing : 0);
    int iconTextWidth = textRect.width() + (withIcon ? IconSize + horzSpacing : 0);
    int iconTextHeight = std::max(textRect.height(), withIcon ? IconSize : 0);

    std::vector<QString> captions{QString::fromUtf8(catalogue::OkCaption)};
    if (kind == Kind::Confirm) {
        captions.push_back(QString::fromUtf8(catalogue::CancelCaption));
    }
    // All buttons share one width: the widest caption plus 8 pixels, but never less than the
    // scaled 50 units.
    for (const QString& buttonCaption : captions) {
        buttonWidth = std::max(buttonWidth, metrics.horizontalAdvance(buttonCaption) + 8);
    }
    const int count = static_cast<int>(captions.size());
    const int groupWidth = buttonWidth * count + buttonSpacing * (count - 1);
    // Example for a question with letters 7 wide and 16 high, a text of 200 by 16 and short
    // captions: text and icon take 200 + 32 + 18 = 250, the buttons 2 * 88 + 7 = 183, so the
    // client area is 250 + 28 = 278 wide and 32 + 20 + 28 + 32 = 112 high.
    const int clientWidth = std::max(iconTextWidth, groupWidth) + horzMargin * 2;
    const int clientHeight = iconTextHeight + vertSpacing + buttonHeight + vertMargin * 2;
    setFixedSize(clientWidth, clientHeight);

    if (withIcon) {
        // The form is the parent of this and the other child widgets and deletes them with itself.
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("Image"));
        icon->setPixmap(
            style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(IconSize, IconSize));
        icon->setGeometry(horzMargin, vertMargin, IconSize, IconSize);
    }
    auto* message = new WrappedText(shown, this);
    message->setObjectName(QStringLiteral("Message"));
    message->setGeometry(textLeft, vertMargin, textRect.width(), textRect.height());

    // Centres the buttons as a group: in the example above x starts at (278 - 183) / 2 = 47 and y
    // is 32 + 16 + 20 = 68, which leaves the lower margin of 16 below them.
    int x = (clientWidth - groupWidth) / 2;
    const int y = iconTextHeight + vertMargin + vertSpacing;
    for (const QString& buttonCaption : captions) {
        auto* button = new QPushButton(buttonCaption, this);
        button->setObjectName(buttonCaption);
        button->setGeometry(x, y, buttonWidth, buttonHeight);
        buttons_.push_back(button);
        x += buttonWidth + buttonSpacing;
    }
    QPushButton* ok = buttons_.front();
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // OK is first in the list and Cancel, if present, second; the captions vector above sets that
    // order.
    if (buttons_.size() > 1) {
        connect(buttons_[1], &QPushButton::clicked, this, &QDialog::reject);
    }
    ok->setFocus(Qt::OtherFocusReason);
}

QString TMessageForm::ClipboardText() const {
    const QString lineBreak = QStringLiteral("\r\n");
    QString captions;
    for (const QPushButton* button : buttons_) {
        // text() answers a copy, so removing the "&" mnemonic marks leaves the button itself
        // unchanged.
        captions += button->text().remove(QLatin1Char('&')) + QStringLiteral("   ");
    }
    // Uses text_ rather than the displayed string, so the CR LF pairs of the message reach the
    // clipboard as they came.
    return DividerLine() + windowTitle() + lineBreak + DividerLine() + text_ + lineBreak +
           DividerLine() + captions + lineBreak + DividerLine();
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    // The modifiers must be Control alone; every other key goes to QDialog, which handles Escape
    // and Enter.
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) {
        QApplication::beep();
        QGuiApplication::clipboard()->setText(ClipboardText());
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMessageForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Comes after the base class, because QDialog may position the dialog itself while it is being
    // shown.
    CentreOnScreen(*this, ActiveWindowScreen());
}

namespace {

// Without a QApplication no dialog can exist: the text goes to standard error, unanswered.
bool WithoutWidgets(std::string_view text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        return false;
    }
    // The length is passed along because a string_view need not end in a null character.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    return true;
}

} // namespace

void ShowPlainMessage(std::string_view text) {
    if (WithoutWidgets(text)) {
        return;
    }
    // Declared before the box, so it notes the focus before the box takes it and is destroyed
    // after the box, when focus can go back.
    const FocusKeeper keeper;
    TMessageForm box(TMessageForm::Kind::Plain, QString::fromUtf8(text.data(), text.size()),
                     QString::fromStdString(Application().TitleCaption()));
    box.exec();
}

bool ShowConfirmMessage(std::string_view text) {
    if (WithoutWidgets(text)) {
        return false;
    }
    const FocusKeeper keeper;
    TMessageForm box(TMessageForm::Kind::Confirm, QString::fromUtf8(text.data(), text.size()),
                     QString::fromUtf8(catalogue::ConfirmCaption));
    // Only OK gives true; Cancel, Escape and closing the window all count as a refusal.
    return box.exec() == QDialog::Accepted;
}

} // namespace velmora
