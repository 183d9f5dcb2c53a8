// A main window built for a test, shown and active, with its click work recorded.
#pragma once

#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QScrollArea>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::testing {

// Takes the addresses that would go to the default browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> Urls;
public slots:
    void Open(const QUrl& url) { Urls.push_back(url); }
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->OnButton1Click = [this] { ++button1Clicks; };
        form->OnSpeedButton1Click = [this] { ++speedButton1Clicks; };
        form->OnButton2Click = [this] { ++button2Clicks; };
        helpScheme = QUrl(QString::fromUtf8(VELMORA_HELP_ADDRESS)).scheme();
        QDesktopServices::setUrlHandler(helpScheme, &browser, "Open");
    }

    void TearDown() override {
        QDesktopServices::unsetUrlHandler(helpScheme);
        form.reset();
    }

    void ShowActive() {
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QScrollArea* ScrollArea() const { return form->findChild<QScrollArea*>(); }

    int ClicksOfAnyKind() const {
        return button1Clicks + speedButton1Clicks + button2Clicks +
               static_cast<int>(browser.Urls.size());
    }

    std::unique_ptr<TForm1> form;
    UrlCatcher browser;
    QString helpScheme;
    int button1Clicks = 0;
    int speedButton1Clicks = 0;
    int button2Clicks = 0;
};

} // namespace velmora::testing
