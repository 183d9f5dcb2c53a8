// The window joined to its work: the components that the description sets up, and the three
// handlers doing their work over the point list, the stand-in globe viewer and the result file,
// each inside the guard.
#include "WindowFixture.h"

#include "app/Application.h"
#include "platform/globeviewer/StandInGlobeViewer.h"

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <string>

namespace velmora::testing {
namespace {

const std::string DataDir = VELMORA_TEST_DATA_DIR;

std::string FileBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int LineCount(const TForm1& form) {
    return form.Memo1->Control().document()->blockCount() - 1;
}

using JoinedWindow = WindowFixture;

TEST_F(JoinedWindow, ComponentsAsTheDescriptionSetsThemUp) {
    const globeviewer::ViewerStatistics before = globeviewer::StandInStatistics();
    TForm1 built;
    ASSERT_TRUE(built.DataSource1 && built.DetailCore && built.OpenDialog1 && built.SaveDialog1 &&
                built.GlobeView1 && built.GlobeApplication1);
    EXPECT_EQ(built.DataSource1->DataSet(), built.DetailCore.get());
    EXPECT_EQ(built.DBGrid1->DataSource(), built.DataSource1.get());
    // The query is closed, with no connection, statement or parameters.
    EXPECT_FALSE(built.DetailCore->Active());
    EXPECT_TRUE(built.DetailCore->ConnectionString.empty());
    EXPECT_EQ(built.DetailCore->SQL.Count(), 0);
    EXPECT_EQ(built.DBGrid1->Columns().ItemCount(), 0);
    EXPECT_EQ(built.OpenDialog1->Filter, QString::fromUtf8("Excel 文件(*.XLS)|*.XLS"));
    EXPECT_EQ(built.OpenDialog1->DefaultExt, "XLS");
    EXPECT_TRUE(built.OpenDialog1->FileName.isEmpty());
    EXPECT_EQ(built.SaveDialog1->Filter, QString::fromUtf8("文本文件(*.txt)|*.txt"));
    EXPECT_EQ(built.SaveDialog1->DefaultExt, "txt");
    EXPECT_TRUE(built.SaveDialog1->FileName.isEmpty());
    for (const TOleServer* server :
         {static_cast<const TOleServer*>(built.GlobeView1.get()),
          static_cast<const TOleServer*>(built.GlobeApplication1.get())}) {
        EXPECT_FALSE(server->AutoConnect);
        EXPECT_EQ(server->ConnectKind, ckRunningOrNew);
        EXPECT_FALSE(server->Connected());
    }
    // Building the window connects nothing.
    EXPECT_EQ(globeviewer::StandInStatistics().applications.created, before.applications.created);
    EXPECT_EQ(globeviewer::StandInStatistics().views.created, before.views.created);
}

// Each failure shows in the error box under the application title, with its full stop; what the
// handler had done stays, and the next click works as if nothing had happened.
TEST_F(JoinedWindow, FailuresInHandlersShowTheErrorBoxAndTheWindowStaysUsable) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string caption = Application().TitleCaption();
    ShowActive();

    // Opening a file that is no workbook: the provider's failure; the list stays closed.
    openDialog->Answers = {QString::fromStdString(DataDir + "/not_a_workbook.xls"),
                           QString::fromStdString(DataDir + "/gnumeric_points.xls")};
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_TRUE(boxes.Boxes[0].errorIcon);
    EXPECT_EQ(boxes.Boxes[0].caption, caption);
    EXPECT_NE(boxes.Boxes[0].text.find("is not an Excel 97-2003 workbook"), std::string::npos)
        << boxes.Boxes[0].text;
    EXPECT_EQ(boxes.Boxes[0].text.back(), '.');
    EXPECT_FALSE(form->DetailCore->Active());

    // The next open works; every grid column is 80 pixels wide.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    ASSERT_TRUE(form->DetailCore->Active());
    EXPECT_EQ(form->DetailCore->RecordCount(), 3);
    ASSERT_GT(form->DBGrid1->Columns().ItemCount(), 0);
    for (std::int32_t i = 0; i < form->DBGrid1->Columns().ItemCount(); ++i) {
        EXPECT_EQ(form->DBGrid1->Columns().ColumnByIndex(i).Width(), 80);
    }

    // A wait that is no number ends the run after the first positioning call, before any line.
    form->sampleOffset->setText("x");
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_TRUE(boxes.Boxes[1].errorIcon);
    EXPECT_EQ(boxes.Boxes[1].text, "'x' is not a valid integer value.");
    EXPECT_EQ(LineCount(*form), 0);
    // The connections made stay for the next run.
    EXPECT_TRUE(form->GlobeApplication1->Connected());
    EXPECT_TRUE(form->GlobeView1->Connected());

    form->sampleOffset->setText("0");
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(LineCount(*form), 3);
    EXPECT_TRUE(form->Memo1->Lines().Text().starts_with("116.5\t39.9\t"))
        << form->Memo1->Lines().Text();

    // Saving into a folder that does not exist: the creation failure; nothing is written.
    const QString missing = folder.filePath("missing/results.txt");
    const QString good = folder.filePath("results.txt");
    saveDialog->Answers = {missing, good};
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes.size(), 3u);
    EXPECT_TRUE(boxes.Boxes[2].text.starts_with("Cannot create file \"" + missing.toStdString()))
        << boxes.Boxes[2].text;
    EXPECT_FALSE(QFileInfo::exists(missing));

    // The user can type in the memo and save again at once.
    QTest::keyClicks(&form->Memo1->Control(), "note");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(boxes.Boxes.size(), 3u);
    const std::string saved = FileBytes(good);
    EXPECT_EQ(saved, form->Memo1->Lines().Text());
    EXPECT_TRUE(saved.ends_with("\r\nnote")) << saved;
    EXPECT_EQ(saveDialog->ProposedPaths.back(), missing);
}

TEST_F(JoinedWindow, DestroyingTheWindowReleasesTheViewersObjects) {
    const globeviewer::ViewerStatistics before = globeviewer::StandInStatistics();
    openDialog->Answers = {QString::fromStdString(DataDir + "/gnumeric_points.xls")};
    form->sampleOffset->setText("0");
    ShowActive();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    ASSERT_EQ(LineCount(*form), 3);
    const globeviewer::ViewerStatistics during = globeviewer::StandInStatistics();
    EXPECT_EQ(during.applications.created - before.applications.created, 1);
    EXPECT_EQ(during.views.created - before.views.created, 1);
    EXPECT_GT(during.applications.Alive(), 0);
    form.reset();
    EXPECT_EQ(globeviewer::StandInStatistics().applications.Alive(), 0);
    EXPECT_EQ(globeviewer::StandInStatistics().views.Alive(), 0);
    EXPECT_EQ(globeviewer::StandInStatistics().points.Alive(), 0);
}

} // namespace
} // namespace velmora::testing
