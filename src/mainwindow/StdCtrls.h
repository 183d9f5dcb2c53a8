// The class library's standard controls that the main window's description names: push button,
// edit field and label, each a Qt widget with the class library's look and keys.
#pragma once

#include "sampling/Roles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <string>
#include <vector>

namespace velmora {

// A standard push button: clicked by the mouse, or by Enter or Space while it has the focus.
// It is never a default button, so Enter elsewhere and Escape anywhere click nothing.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A one-line edit field. Reached by the keyboard it selects its whole text, so typing replaces
// it; a click only places the caret. Read by a sampling run through its current text.
class TEdit : public QLineEdit, public SettingField {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);

    // The current text as UTF-8.
    std::string Text() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// A one-line caption drawn on its parent's background. Its text is laid out on a grid of
// character cells as the class library's fixed-pitch Chinese face lays it out: a character of the
// ASCII range takes half a cell, any other a whole cell. Each run of characters is drawn at its
// cells and squeezed into them when the face at hand draws it wider, so that controls placed in
// the caption's gaps stay in them whatever face draws it.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);

    // One run of the caption: characters of one width class between spaces, and the x range of
    // its cells, from the label's left edge.
    struct Piece {
        QString Text;
        double Left;
        double Right;
    };

    // The width of a whole cell and the height of the line, in pixels. Until set, both are the
    // font's line height.
    void SetCellSize(double width, int height);
    double CellWidth() const;
    int CellHeight() const;

    std::vector<Piece> Pieces() const;
    // The size that the text takes: its cells' width and the line's height.
    QSize TextSize() const;
    // Takes the size of its text, keeping its top left corner.
    void AdjustToText();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double cellWidth_ = 0.0;
    int cellHeight_ = 0;
};

} // namespace velmora
