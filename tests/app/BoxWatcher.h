// Finds the modal box that a call shows, notes what it shows and answers it with a key, so that
// the call returns. A call that shows no box returns at once and leaves nothing noted.
#pragma once

#include "app/MessageDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable failures: QString as its UTF-8 text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace boxes_test {

enum class Answer { Enter, Escape, Close, ClickCancel };

struct SeenBox {
    bool seen = false;
    QString caption;
    QString text;
    bool standardBox = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    Qt::WindowModality modality = Qt::NonModal;
    bool hasParent = false;
    bool resizable = false;
    QRect frame;
    QPoint centre;
    // Filled only when a copy was asked for.
    QString clipboard;
};

// Shows the box by calling show(), answers it and answers what was seen.
inline SeenBox Watch(const std::function<void()>& show, Answer answer = Answer::Enter,
                     Qt::KeyboardModifiers copyModifiers = Qt::NoModifier,
                     const std::function<void(QWidget&)>& inspect = {}) {
    SeenBox seen;
    QTimer poll;
    poll.setInterval(5);
    QPointer<QWidget> answered;
    int pollsSinceAnswer = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (box == answered) {
            // The answer did not close it: give up on it rather than hang the test.
            if (++pollsSinceAnswer > 400) {
                ADD_FAILURE() << "the box did not close on its answer";
                static_cast<QDialog*>(box)->done(QDialog::Rejected);
            }
            return;
        }
        seen.seen = true;
        seen.caption = box->windowTitle();
        seen.modality = box->windowModality();
        seen.hasParent = box->parentWidget() != nullptr;
        seen.resizable = box->minimumSize() != box->maximumSize();
        seen.frame = box->frameGeometry();
        seen.centre = box->geometry().center();
        if (auto* standard = qobject_cast<QMessageBox*>(box)) {
            seen.standardBox = true;
            seen.text = standard->text();
            seen.icon = standard->icon();
        } else if (auto* form = dynamic_cast<velmora::TMessageForm*>(box)) {
            seen.text = form->MessageText();
        }
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            seen.buttons << button->text();
        }
        if (inspect) {
            inspect(*box);
        }
        QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
        if (copyModifiers != Qt::NoModifier) {
            QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
            QTest::keyClick(target, Qt::Key_C, copyModifiers);
            seen.clipboard = QGuiApplication::clipboard()->text();
        }
        answered = box;
        switch (answer) {
        case Answer::Enter:
            QTest::keyClick(target, Qt::Key_Return);
            break;
        case Answer::Escape:
            QTest::keyClick(target, Qt::Key_Escape);
            break;
        case Answer::Close:
            box->close();
            break;
        case Answer::ClickCancel:
            for (QPushButton* button : box->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Cancel")) {
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
            break;
        }
    });
    poll.start();
    show();
    poll.stop();
    return seen;
}

// Answers with Enter every box that shows from now on, for a child process that ends on its own.
inline void AnswerEveryBox() {
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box->isVisible()) {
            QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
            QTest::keyClick(target, Qt::Key_Return);
        }
    });
    poll->start();
}

} // namespace boxes_test
