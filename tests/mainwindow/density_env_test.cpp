// The window built on a screen whose logical density the environment forces to 120 pixels per
// inch, as a user's display setting does: QT_FONT_DPI, with the scale factor rounded down so that
// Qt leaves the density as it is rather than turning it into a device pixel ratio.
#include "mainwindow/Forms.h"
#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ForcedDensity, WindowFollowsTheScreensLogicalDensity) {
    ASSERT_EQ(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), 120);
    TForm1 form;
    EXPECT_EQ(form.font().pixelSize(), 14);
    const int th = QFontMetrics(form.font()).height();
    ASSERT_NE(th, 13);
    EXPECT_EQ(form.Button1->geometry().topLeft(),
              QPoint(forms::MulDiv(10, th, 13), forms::MulDiv(6, th, 13)));
    EXPECT_EQ(form.Button1->geometry().right() + 1, forms::MulDiv(105, th, 13));
    EXPECT_EQ(form.Label5->CellHeight(), forms::ScaledFontHeight(12, 120, th, 13));
    form.show();
    EXPECT_EQ(form.frameGeometry(), QRect(195, 134, 519, 508));
}

} // namespace
} // namespace velmora

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_FONT_DPI", "120");
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "Floor");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
