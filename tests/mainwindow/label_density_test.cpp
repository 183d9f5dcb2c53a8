// Label5's caption in pieces at its cell places, the class library's font heights, and the window
// built for screens of other densities.
#include "mainwindow/Forms.h"
#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace velmora {
namespace {

struct PieceRow {
    const char* text;
    double left;
    double right;
};

// In window coordinates, at the description's density.
const PieceRow CaptionPieces[] = {
    {"采样时间", 8, 56}, {"秒", 92, 104},  {",", 104, 110},
    {"高度", 110, 134},  {"km", 164, 176}, {"采样小数位", 188, 248},
};

TEST(Label5, CaptionPiecesStandAtTheirCells) {
    TForm1 form;
    const TLabel& label = *form.Label5;
    EXPECT_EQ(label.TextSize(), QSize(240, 12));
    const auto pieces = label.Pieces();
    ASSERT_EQ(pieces.size(), std::size(CaptionPieces));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(CaptionPieces[i].text);
        EXPECT_EQ(pieces[i].Text, QString::fromUtf8(CaptionPieces[i].text));
        EXPECT_DOUBLE_EQ(pieces[i].Left + label.x(), CaptionPieces[i].left);
        EXPECT_DOUBLE_EQ(pieces[i].Right + label.x(), CaptionPieces[i].right);
    }
    // The wait field between "采样时间" and "秒", the height field between "高度" and "km", the
    // decimals field after the caption.
    EXPECT_GE(form.sampleOffset->x(), 56);
    EXPECT_LE(form.sampleOffset->geometry().right() + 1, 92);
    EXPECT_GE(form.sampleHeight->x(), 134);
    EXPECT_LE(form.sampleHeight->geometry().right() + 1, 164);
    EXPECT_GE(form.Edit1->x(), 248);
}

// Columns of the label that the drawing inks, each checked to lie in one of the pieces' cells.
void ExpectInkOnlyInsidePieces(TLabel& label) {
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto pieces = label.Pieces();
    int inked = 0;
    for (int x = 0; x < image.width(); ++x) {
        bool ink = false;
        for (int y = 0; y < image.height() && !ink; ++y) {
            ink = qAlpha(image.pixel(x, y)) > 0;
        }
        if (!ink) {
            continue;
        }
        ++inked;
        bool inside = false;
        for (const TLabel::Piece& piece : pieces) {
            // Antialiasing may touch the pixel that holds a cell's edge.
            inside = inside || (x >= std::floor(piece.Left) && x < std::ceil(piece.Right));
        }
        EXPECT_TRUE(inside) << "ink at x " << x;
    }
    EXPECT_GT(inked, 100);
}

TEST(Label5, DrawsEachPieceWithinItsCellsWhateverTheFace) {
    TForm1 form;
    ExpectInkOnlyInsidePieces(*form.Label5);
    // A face whose Latin letters are wider than half a cell.
    QFont wide(QStringLiteral("DejaVu Sans"));
    wide.setPixelSize(12);
    wide.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    form.Label5->setFont(wide);
    ASSERT_GT(QFontMetrics(wide).horizontalAdvance("km"), 12);
    ExpectInkOnlyInsidePieces(*form.Label5);
}

TEST(FontHeights, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(forms::MulDiv(11, 120, 96), 14);   // 13.75
    EXPECT_EQ(forms::MulDiv(-11, 144, 96), -17); // -16.5
    EXPECT_EQ(forms::MulDiv(33, 1, 2), 17);
    EXPECT_EQ(forms::MulDiv(-33, 1, 2), -17);
    EXPECT_EQ(forms::MulDiv(5, 7, -2), -18);
    EXPECT_EQ(forms::MulDiv(1, 1, 0), -1);
}

TEST(FontHeights, WindowFontAtEachDensity) {
    struct Case {
        int pixelsPerInch;
        int height;
    };
    const Case cases[] = {{96, -11},  {72, -8},   {91, -10},  {92, -11},  {95, -11},  {100, -11},
                          {101, -11}, {103, -11}, {104, -12}, {120, -14}, {144, -17}, {192, -22}};
    for (const Case& c : cases) {
        EXPECT_EQ(forms::WindowFontHeightAt(-11, 96, c.pixelsPerInch), c.height)
            << c.pixelsPerInch << " pixels per inch";
    }
}

TEST(FontHeights, OwnFontsScaleThroughWholePoints) {
    EXPECT_EQ(forms::ScaledFontHeight(12, 96, 13, 13), 12);
    // 12 pixels at 120 are 7 points; 7 * 16 / 13 gives 9 points, 15 pixels.
    EXPECT_EQ(forms::ScaledFontHeight(12, 120, 16, 13), 15);
    EXPECT_EQ(forms::ScaledFontHeight(-11, 120, 16, 13), -15);
}

TEST(FontHeights, PositiveHeightIsTheWholeCell) {
    forms::InstallFaceSubstitutes();
    for (const int cell : {12, 15, 20, 40}) {
        const QFont font = forms::FontOfHeight(QFont(QString::fromUtf8("宋体")), cell);
        EXPECT_LE(QFontMetrics(font).height(), cell) << cell;
        EXPECT_GE(QFontMetrics(font).height(), cell - 2) << cell;
    }
    EXPECT_EQ(forms::FontOfHeight(QFont(QStringLiteral("MS Sans Serif")), -11).pixelSize(), 11);
}

TEST(Density, TheDesignDensityChangesNothing) {
    TForm1 at96(nullptr, 96);
    EXPECT_EQ(at96.Button1->geometry(), QRect(10, 6, 95, 25));
    EXPECT_EQ(at96.font().pixelSize(), 11);
    // Within the band where 8 points are 11 pixels, the font and the controls stay.
    TForm1 at101(nullptr, 101);
    EXPECT_EQ(at101.font().pixelSize(), 11);
    EXPECT_EQ(at101.Memo1->Control().geometry(), QRect(200, 72, 297, 401));
    EXPECT_EQ(at101.Label5->geometry(), QRect(8, 40, 240, 12));
}

// The controls' places at a density whose text height is th: each edge scaled by th / 13.
QRect Scaled(QRect r, int th) {
    const auto edge = [th](int v) { return static_cast<int>(std::floor(v * th / 13.0 + 0.5)); };
    return QRect(QPoint(edge(r.left()), edge(r.top())),
                 QPoint(edge(r.left() + r.width()) - 1, edge(r.top() + r.height()) - 1));
}

void ExpectBuiltFor(TForm1& form, int windowPixels, int labelCell) {
    EXPECT_EQ(form.font().pixelSize(), windowPixels);
    const int th = QFontMetrics(form.font()).height();
    ASSERT_NE(th, 13);
    for (QWidget* control :
         {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.Button2),
          static_cast<QWidget*>(form.Button3), static_cast<QWidget*>(&form.Memo1->Control()),
          static_cast<QWidget*>(form.DBGrid1->View()), static_cast<QWidget*>(form.SpeedButton1)}) {
        const QRect design = TForm1().findChild<QWidget*>(control->objectName())->geometry();
        EXPECT_EQ(control->geometry(), Scaled(design, th)) << control->objectName().toStdString();
    }
    // Edit fields: scaled places, height from the font.
    const QRect designOffset(63, 37, 26, 21);
    EXPECT_EQ(form.sampleOffset->x(), Scaled(designOffset, th).x());
    EXPECT_EQ(form.sampleOffset->width(), Scaled(designOffset, th).width());
    EXPECT_EQ(form.sampleOffset->height(), th + 8);
    // The label's own font through whole points, its size that of its text.
    EXPECT_EQ(form.Label5->CellHeight(), labelCell);
    EXPECT_LE(QFontMetrics(form.Label5->font()).height(), labelCell);
    EXPECT_EQ(form.Label5->size(), form.Label5->TextSize());
    EXPECT_EQ(form.Label5->height(), labelCell);
    // The fields stay in the caption's gaps, up to the rounding of edges to whole pixels.
    const double left = form.Label5->x();
    const double slack = 1.0;
    const auto pieces = form.Label5->Pieces();
    EXPECT_GE(form.sampleOffset->x() + slack, left + pieces[0].Right);
    EXPECT_LE(form.sampleOffset->geometry().right() + 1, left + pieces[1].Left + slack);
    EXPECT_GE(form.sampleHeight->x() + slack, left + pieces[3].Right);
    EXPECT_LE(form.sampleHeight->geometry().right() + 1, left + pieces[4].Left + slack);
    EXPECT_GE(form.Edit1->x() + slack, left + pieces[5].Right);
    // The frame keeps its size; the scroll range covers the scaled controls.
    form.show();
    EXPECT_EQ(form.frameGeometry(), QRect(195, 134, 519, 508));
    const QWidget* client = form.findChild<QScrollArea*>()->widget();
    EXPECT_EQ(client->size(), QSize(form.Memo1->Control().geometry().right() + 1,
                                    form.Memo1->Control().geometry().bottom() + 1));
}

TEST(Density, At120PixelsPerInch) {
    TForm1 form(nullptr, 120);
    // 14 pixels; 12 pixels at 120 are 7 points, scaled by the text heights' ratio.
    const int th = QFontMetrics(forms::FontOfHeight(QFont("MS Sans Serif"), -14)).height();
    ExpectBuiltFor(form, 14, forms::ScaledFontHeight(12, 120, th, 13));
}

TEST(Density, At144PixelsPerInch) {
    TForm1 form(nullptr, 144);
    const int th = QFontMetrics(forms::FontOfHeight(QFont("MS Sans Serif"), -17)).height();
    ExpectBuiltFor(form, 17, forms::ScaledFontHeight(12, 144, th, 13));
}

TEST(Density, At72PixelsPerInch) {
    TForm1 form(nullptr, 72);
    const int th = QFontMetrics(forms::FontOfHeight(QFont("MS Sans Serif"), -8)).height();
    ExpectBuiltFor(form, 8, forms::ScaledFontHeight(12, 72, th, 13));
}

} // namespace
} // namespace velmora
