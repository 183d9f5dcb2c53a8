// The class library's speed button: a button drawn on its parent that never takes the focus.
#pragma once

#include <QAbstractButton>

namespace velmora {

// A raised face with its centred caption and no picture, drawn pressed while the left mouse
// button is held on it; it fires its click when that button is released over it. It takes no
// focus and has no keyboard access, so a click on it leaves the focus where it was.
class TSpeedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora
