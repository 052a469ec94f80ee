/*
 * Grows the content of one shown area row by row past the area's maximum height, checking the
 * settled height and the scroll range at each step.
 */
#include "ui/widgets/fitting_scroll_area.h"

#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The area sits above a stretch, which would take any height the area did not ask for.
TEST(FittingScrollArea, IsAsTallAsItsContentUpToItsMaximumAndScrollsBeyond)
{
    constexpr int rowHeight = 30;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *area = new FittingScrollArea(&window);
    area->setMaximumHeight(80);
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    // Without margins or spacing, the content's height is exactly rows times rowHeight, which the
    // expected heights rely on.
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    area->setContent(content);
    layout->addWidget(area);
    layout->addStretch();
    window.resize(300, 400);
    window.show();

    struct Case {
        int rows;
        int height;
        bool scrolls;
    };
    // Row counts must ascend, since rows are only ever added; four rows need 120 px, so the 80 px
    // cap applies.
    for (const Case &c : {Case {1, rowHeight, false}, Case {2, 2 * rowHeight, false}, Case {4, 80, true}}) {
        while (rows->count() < c.rows) {
            auto *row = new QWidget;
            row->setFixedHeight(rowHeight);
            rows->addWidget(row);
        }
        // Layout changes arrive through posted events, so the height is polled while the event
        // loop runs.
        EXPECT_TRUE(QTest::qWaitFor([&] { return area->height() == c.height; }, 1000))
            << c.rows << " rows give " << area->height() << " px";
        EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls) << c.rows << " rows";
    }
}

} // namespace
