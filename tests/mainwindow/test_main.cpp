// Runs the window's tests inside one application object, on the offscreen platform unless the
// environment names another, in a COM apartment where the stand-in globe viewer is installed.
#include "app/Application.h"
#include "platform/com/Com.h"
#include "platform/globeviewer/StandInGlobeViewer.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    velmora::TApplication program;
    program.AppTitle("Ostrevin------" VELMORA_PUBLISHER_ADDRESS);
    if (FAILED(CoInitialize(nullptr)) ||
        FAILED(velmora::globeviewer::RegisterStandInGlobeViewer())) {
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    velmora::globeviewer::UnregisterStandInGlobeViewer();
    CoUninitialize();
    return status;
}
