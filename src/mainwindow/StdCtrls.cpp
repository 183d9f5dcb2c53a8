/*
 * Adapts Qt's button, line edit and label in their keys, focus and text layout. The label holds
 * most of the logic: SetCellSize stores a grid, CellWidth and CellHeight fall back to the font
 * where it is unset, and paintEvent draws what Pieces lays out. TextSize and Pieces walk the text
 * separately with the same cell widths, so a change to one must be made in the other or the
 * label's size and drawing part. SetCellSize does not resize the label; AdjustToText does.
 */
#include "mainwindow/StdCtrls.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>
#include <limits>

namespace velmora {

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent* event) {
    // Qt clicks a push button on Enter only when it may be a default button; the class library's
    // button takes Enter like a click whenever it has the focus.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, so that flag is ignored. Enter with Shift, Ctrl
    // or Alt goes on to Qt.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    // No length limit of the field's own.
    setMaxLength(std::numeric_limits<int>::max());
}

std::string TEdit::Text() const {
    return text().toStdString();
}

void TEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        selectAll();
        break;
    default:
        break;
    }
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setFocusPolicy(Qt::NoFocus);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void TLabel::SetCellSize(double width, int height) {
    cellWidth_ = width;
    cellHeight_ = height;
    updateGeometry();
    update();
}

double TLabel::CellWidth() const {
    // Zero or less reads as unset, separately for width and height.
    return cellWidth_ > 0.0 ? cellWidth_ : CellHeight();
}

int TLabel::CellHeight() const {
    return cellHeight_ > 0 ? cellHeight_ : QFontMetrics(font()).height();
}

// With a cell of 12, "高度 12m" gives "高度" from 0 to 24 and "12m" from 30 to 48; the space takes 6
// and yields no piece.
std::vector<TLabel::Piece> TLabel::Pieces() const {
    const double cell = CellWidth();
    std::vector<Piece> pieces;
    double x = 0.0;
    bool afterSpace = true;
    bool lastNarrow = false;
    // UCS-4 makes a surrogate pair one character, and so one cell.
    for (const char32_t code : text().toUcs4()) {
        const bool narrow = code < 0x80;
        const double width = narrow ? cell / 2.0 : cell;
        if (code == U' ') {
            afterSpace = true;
        } else {
            const QString character = QString::fromUcs4(&code, 1);
            // A change of width class starts a new piece even without a space, so each piece is
            // squeezed by its own factor.
            if (!afterSpace && narrow == lastNarrow && !pieces.empty()) {
                pieces.back().Text += character;
                pieces.back().Right = x + width;
            } else {
                pieces.push_back({character, x, x + width});
            }
            afterSpace = false;
            lastNarrow = narrow;
        }
        x += width;
    }
    return pieces;
}

QSize TLabel::TextSize() const {
    const double cell = CellWidth();
    double width = 0.0;
    for (const char32_t code : text().toUcs4()) {
        width += code < 0x80 ? cell / 2.0 : cell;
    }
    // Rounding once, on the total, keeps half cells from adding up errors: three ASCII characters
    // at cell 13 take 19.5, so 20.
    return QSize(static_cast<int>(std::lround(width)), CellHeight());
}

void TLabel::AdjustToText() {
    resize(TextSize());
}

QSize TLabel::sizeHint() const {
    return TextSize();
}

QSize TLabel::minimumSizeHint() const {
    return TextSize();
}

void TLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    // Centres the face's own height in the line; a taller face sticks out equally above and below.
    const double baseline = (CellHeight() - metrics.height()) / 2.0 + metrics.ascent();
    for (const Piece& piece : Pieces()) {
        const double cells = piece.Right - piece.Left;
        const double natural = metrics.horizontalAdvance(piece.Text);
        painter.save();
        painter.translate(piece.Left, baseline);
        // Text 30 wide in 24 pixels of cells is drawn at 0.8; narrower text is not stretched.
        // Translating before scaling keeps the piece's left edge in place.
        if (natural > cells) {
            painter.scale(cells / natural, 1.0);
        }
        painter.drawText(QPointF(0.0, 0.0), piece.Text);
        painter.restore();
    }
}

} // namespace velmora
