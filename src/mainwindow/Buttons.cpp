/*
 * Draws a push-button face through the current widget style from the button's state and caption,
 * and sizes the button from that caption.
 */
#include "mainwindow/Buttons.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace velmora {

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

QSize TSpeedButton::sizeHint() const {
    // The class library's default speed button is 23 pixels square.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    // A caption 30 pixels wide asks for 38, one 10 wide for the minimum of 23.
    return QSize(std::max(23, text.width() + 8), std::max(23, text.height() + 8));
}

void TSpeedButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state &= ~QStyle::State_HasFocus;
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    option.features = QStyleOptionButton::None;
    option.text = text();
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace velmora
