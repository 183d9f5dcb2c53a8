// What the grid's offscreen tests share: failures written down in place of the error box, and
// the confirmation box answered from a timer.
#pragma once

#include "app/Application.h"
#include "app/Guard.h"
#include "app/MessageDialogs.h"
#include "platform/sysutils/SysUtils.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pointstest {

// The application's default handler, writing failures down instead of showing the error box.
// The newest application object is the one that failures reach; the test's main makes one.
class RecordingApplication : public velmora::TApplication {
public:
    RecordingApplication() { Current() = this; }
    ~RecordingApplication() override { Current() = nullptr; }
    std::vector<std::string> errors;
    void ReportError(const std::exception& failure) override {
        const auto* e = dynamic_cast<const velmora::Exception*>(&failure);
        errors.push_back(e != nullptr ? std::string(e->ClassName()) + ": " + e->Message()
                                      : std::string(failure.what()));
    }
    static RecordingApplication*& Current() {
        static RecordingApplication* current = nullptr;
        return current;
    }
};

inline std::vector<std::string>& Errors() {
    return RecordingApplication::Current()->errors;
}

// Answers the next confirmation box by its button ("OK", "Cancel") or by Escape (""), and
// notes the box's text.
inline void AnswerConfirmation(const QString& button, QString* text = nullptr) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* box = dynamic_cast<velmora::TMessageForm*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (text != nullptr) {
            *text = box->MessageText();
        }
        if (button.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            if (b->text() == button) {
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
        box->reject();
    });
    timer->start();
}

} // namespace pointstest
