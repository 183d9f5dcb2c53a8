// Notes every modal box of the program that shows while it lives and answers it with Enter, as
// a user would: for code that shows boxes deep inside a click or the entry sequence.
#pragma once

#include "app/MessageDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace velmora::testing {

// A box that showed: a standard message box (the error box, the start-up failure box) or one of
// the program's own.
struct NotedBox {
    bool standardBox = false;
    bool errorIcon = false;
    std::string caption;
    std::string text;
};

class BoxAnswerer {
public:
    // With echo, each box is also written to standard error, for a child process's parent.
    explicit BoxAnswerer(bool echo = false) : echo_(echo) {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Answer(); });
        poll_.start();
    }
    std::vector<NotedBox> Boxes;

private:
    void Answer() {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || !box->isVisible() || box == answered_) {
            return;
        }
        NotedBox noted;
        noted.caption = box->windowTitle().toStdString();
        if (auto* standard = qobject_cast<QMessageBox*>(box)) {
            noted.standardBox = true;
            noted.errorIcon = standard->icon() == QMessageBox::Critical;
            noted.text = standard->text().toStdString();
        } else if (auto* own = dynamic_cast<TMessageForm*>(box)) {
            noted.text = own->MessageText().toStdString();
        } else {
            return; // not a box: the test answers it itself
        }
        if (echo_) {
            std::fprintf(stderr, "box [%s] %s\n", noted.caption.c_str(), noted.text.c_str());
            std::fflush(stderr);
        }
        Boxes.push_back(noted);
        answered_ = box;
        QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QTest::keyClick(target, Qt::Key_Return);
    }

    bool echo_;
    QTimer poll_;
    QPointer<QWidget> answered_;
};

} // namespace velmora::testing
