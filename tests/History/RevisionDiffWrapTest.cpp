// A diff line longer than the view is wide wraps inside its row: the row grows by a line's
// height for every line the text takes, the text is drawn line under line, nothing scrolls
// sideways, and an embedded diff (the host scrolls) is as tall as its wrapped rows.

#include "App/ColorHelpers.h"
#include "History/RevisionDiffV.h"

#include "WidgetChecks.h"

#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

QList<DiffChange> revisionWrapChanges()
{
    return {{DiffChangeType::equal, "Milk"},
            {DiffChangeType::delete_, "Coffee"},
            {DiffChangeType::insert, "Coffee beans from the market on the corner, the dark roast in the brown paper bag, "
                                     "two of them if they have the large ones"}};
}

// The darkest (lightest, in the dark) ink drawn in the band of a row, against the row's ground.
double revisionWrapInk(const QImage& image, const QRect& band)
{
    return mvtest::inkContrast(image, band);
}

TEST(RevisionDiffWrap, ALongLineWrapsLineUnderLineAtAnyWidth)
{
    for (const QPalette& look : {AppPalette::light(), AppPalette::dark()}) {
        RevisionDiffV v({revisionWrapChanges(), true, false, PaneId::left, QString(), "revision-diff", 40});
        v.setPalette(look);
        v.show();
        QListView* list = v.rowsView();
        ASSERT_TRUE(list);
        int previousLines = 0;
        for (const int width : {900, 500, 300}) {
            v.resize(width, 400);
            QApplication::processEvents();
            const int oneLine = v.rowDelegate()->rowHeight();
            const QRect shortRow = list->visualRect(list->model()->index(0, 0));
            const QRect longRow = list->visualRect(list->model()->index(2, 0));
            EXPECT_EQ(shortRow.height(), oneLine) << width;
            EXPECT_EQ((longRow.height() - 2) % (oneLine - 2), 0) << width;
            const int lines = (longRow.height() - 2) / (oneLine - 2);
            EXPECT_GE(lines, previousLines) << "narrower, the line takes no fewer lines, at " << width;
            previousLines = lines;
            // Nothing past the view's width, nothing to scroll sideways.
            EXPECT_LE(longRow.right(), list->viewport()->width()) << width;
            EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << width;
            // Every line of the row has its words drawn on it.
            const QImage image = list->viewport()->grab().toImage();
            for (int line = 0; line < lines; ++line) {
                const QRect band(v.rowDelegate()->leadingWidth(), longRow.top() + 1 + line * (oneLine - 2),
                                 longRow.width() - v.rowDelegate()->leadingWidth(), oneLine - 2);
                EXPECT_GE(revisionWrapInk(image, band), 3.0) << "line " << line << " at " << width;
            }
        }
        EXPECT_GE(previousLines, 3) << "a 300-pixel view wraps the long line";
    }
}

TEST(RevisionDiffWrap, AnEmbeddedDiffIsAsTallAsItsWrappedRows)
{
    RevisionDiffV v({revisionWrapChanges(), false, true, PaneId::left, QString(), "revision-diff", 40});
    v.resize(1600, 10);
    v.show();
    QApplication::processEvents();
    const int wide = v.height();
    EXPECT_EQ(wide, 3 * v.rowDelegate()->rowHeight() + 8);
    v.resize(260, v.height());
    QApplication::processEvents();
    EXPECT_GT(v.height(), wide);
    int rows = 0;
    for (int r = 0; r < v.rowsView()->model()->rowCount(); ++r)
        rows += v.rowsView()->visualRect(v.rowsView()->model()->index(r, 0)).height();
    EXPECT_EQ(v.rowsView()->height(), rows);
}

}  // namespace
