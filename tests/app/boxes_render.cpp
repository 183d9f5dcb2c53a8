// Shows each box on the window system at hand and saves a picture of it to the folder given as
// the only argument: error-box.png, plain-box.png, confirm-box.png, startup-failure-box.png,
// runtime-error-box.png. Run under Xvfb for reviewers to look at the boxes.
#include "app/Application.h"
#include "app/FatalBoxes.h"
#include "app/Guard.h"
#include "app/MessageDialogs.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace velmora;

namespace {

struct ExitRequested {};

// Saves the next modal box once it is on screen and closes it; true when a picture was saved.
bool Render(const QString& file, const std::function<void()>& show) {
    bool saved = false;
    QPointer<QWidget> seen;
    int polls = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) {
            return;
        }
        // Let it paint fully before the picture is taken.
        if (box != seen) {
            seen = box;
            polls = 0;
            return;
        }
        if (++polls < 5) {
            return;
        }
        saved = box->grab().save(file, "PNG");
        box->close();
    });
    poll.start();
    show();
    poll.stop();
    std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(file));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: boxes_render FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 2;
    }
    TApplication application;
    application.AppTitle("Ostrevin------www.velmora.example");
    SetExitHook([](int) { throw ExitRequested{}; });

    bool ok = true;
    ok &= Render(folder.filePath(QStringLiteral("error-box.png")), [] {
        Guarded([] { throw EConvertError(FormatText(catalogue::InvalidInteger, {"abc"})); });
    });
    ok &= Render(folder.filePath(QStringLiteral("plain-box.png")),
                 [] { ShowPlainMessage(catalogue::NoWorkbookOpen); });
    ok &= Render(folder.filePath(QStringLiteral("confirm-box.png")),
                 [] { ShowConfirmMessage(catalogue::DeleteRecordQuestion); });
    ok &= Render(folder.filePath(QStringLiteral("startup-failure-box.png")), [] {
        try {
            ReportStartupFailure(Exception(std::string(catalogue::DataAccessMissing)));
        } catch (const ExitRequested&) {
        }
    });
    ok &= Render(folder.filePath(QStringLiteral("runtime-error-box.png")), [] {
        try {
            ReportRuntimeError(217, nullptr);
        } catch (const ExitRequested&) {
        }
    });
    return ok ? 0 : 1;
}
