// Shows the main window as a user sees it and saves a picture of it, for reviewers.
// Usage: show_window OUTPUT.png [milliseconds before the picture]
#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [delay-ms]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const int delay = argc > 2 ? std::atoi(argv[2]) : 1500;

    velmora::TForm1 form;
    form.show();

    int status = 1;
    QTimer::singleShot(delay, &form, [&] {
        // The window as the screen shows it, frame included where a window manager draws one.
        QPixmap picture;
        if (QScreen* screen = form.screen()) {
            const QRect frame = form.frameGeometry();
            picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        }
        if (picture.isNull()) {
            picture = form.grab();
        }
        status = picture.save(output, "PNG") ? 0 : 1;
        if (status != 0) {
            std::fprintf(stderr, "could not write %s\n", argv[1]);
        }
        application.quit();
    });
    // Never outlive a stuck event loop.
    QTimer::singleShot(delay + 10000, &application, [&] {
        std::fprintf(stderr, "no picture taken in time\n");
        application.exit(1);
    });
    application.exec();
    return status;
}
