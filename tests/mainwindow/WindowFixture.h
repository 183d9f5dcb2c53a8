// A main window built for a test, shown and active, with its dialogs answered by script and
// every box that its handlers show noted and answered with Enter, as a user would.
#pragma once

#include "BoxAnswerer.h"
#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QScrollArea>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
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

// A file dialog that answers from a script instead of showing: each Execute takes the next
// answer, a path to confirm or, when the script is empty, a cancel.
template <class Dialog> class ScriptedDialog : public Dialog {
public:
    std::deque<QString> Answers;
    int Shown = 0;
    std::vector<QWidget*> Owners;
    // The filter, default extension and proposed path as each Execute found them.
    std::vector<QString> FiltersSeen;
    std::vector<QString> ProposedPaths;

    bool Execute(QWidget* owner) override {
        ++Shown;
        Owners.push_back(owner);
        FiltersSeen.push_back(this->Filter + u'/' + this->DefaultExt);
        ProposedPaths.push_back(this->FileName);
        if (Answers.empty()) {
            return false;
        }
        this->FileName = Answers.front();
        Answers.pop_front();
        return true;
    }
};

// Puts a scripted dialog in place of the window's, with the settings the window gave it.
template <class Dialog> ScriptedDialog<Dialog>* Script(std::unique_ptr<Dialog>& member) {
    auto scripted = std::make_unique<ScriptedDialog<Dialog>>();
    scripted->Filter = member->Filter;
    scripted->DefaultExt = member->DefaultExt;
    scripted->FileName = member->FileName;
    ScriptedDialog<Dialog>* raw = scripted.get();
    member = std::move(scripted);
    return raw;
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        openDialog = Script(form->OpenDialog1);
        saveDialog = Script(form->SaveDialog1);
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

    // Clicks on the speed button with no workbook open: the run's message shows.
    int SamplingRunsStarted() const {
        int runs = 0;
        for (const NotedBox& box : boxes.Boxes) {
            runs += box.text == "数据库为空,请先打开一个EXCEL数据库" ? 1 : 0;
        }
        return runs;
    }

    int ClicksOfAnyKind() const {
        return openDialog->Shown + saveDialog->Shown + static_cast<int>(boxes.Boxes.size()) +
               static_cast<int>(browser.Urls.size());
    }

    std::unique_ptr<TForm1> form;
    ScriptedDialog<TOpenDialog>* openDialog = nullptr;
    ScriptedDialog<TSaveDialog>* saveDialog = nullptr;
    BoxAnswerer boxes;
    UrlCatcher browser;
    QString helpScheme;
};

} // namespace velmora::testing
