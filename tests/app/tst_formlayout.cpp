// The window's layout: its scaling arithmetic, and the two columns as the window is resized.
#include "AppTest.h"
#include "FormLayout.h"
#include "MainUnit.h"

#include <QPlainTextEdit>
#include <QTest>

#include <memory>

// Checks the window's layout: MulDiv's rounding and OuterSizeFor's scaling, each against a table
// of rows, and how a shown window divides its area between the panel and the log once it is
// resized. Every test function gets a fresh window from init and loses it in cleanup, so no size
// carries over from one test to the next.
class TestFormLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void init() { form = ShowNewWindow(); }
    void cleanup() { form.reset(); }

    void mulDivRoundsHalvesAwayFromZero_data() {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("c");
        QTest::addColumn<int>("expected");
        QTest::newRow("exact") << 121 << 13 << 13 << 121;
        // Half of a unit rounds up: 1 × 13 / 26 is 0.5, giving 1, and the "negative half" row
        // takes -0.5 to -1.
        QTest::newRow("half up") << 1 << 13 << 26 << 1;
        QTest::newRow("below half") << 6 << 1 << 13 << 0;
        QTest::newRow("above half") << 7 << 1 << 13 << 1;
        QTest::newRow("larger text") << 121 << 16 << 13 << 149;
        QTest::newRow("negative half") << -1 << 13 << 26 << -1;
        // 11 × 120 / 96 is 13.75, which rounds to 14.
        QTest::newRow("font at 120 dpi") << 11 << 120 << 96 << 14;
    }
    void mulDivRoundsHalvesAwayFromZero() {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, c);
        QFETCH(int, expected);
        QCOMPARE(MulDiv(a, b, c), expected);
    }

    // The outer size scales with the screen and the text height as the contents do, rounded once.
    void outerSizeFollowsBothScales_data() {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("textHeight");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("the design's") << 96 << 13 << QSize(521, 244);
        QTest::newRow("larger text") << 96 << 15 << QSize(601, 282);
        QTest::newRow("smaller text") << 96 << 11 << QSize(441, 206);
        QTest::newRow("150%, half up") << 144 << 13 << QSize(782, 366);
        // Both scales apply in one step: 521 × 120 × 16 / (96 × 13) is about 801.54, so 802, and
        // 244 the same way gives about 375.38, so 375.
        QTest::newRow("125%, both") << 120 << 16 << QSize(802, 375);
        QTest::newRow("200%, both") << 192 << 20 << QSize(1603, 751);
    }
    void outerSizeFollowsBothScales() {
        QFETCH(int, dpi);
        QFETCH(int, textHeight);
        QFETCH(QSize, expected);
        QCOMPARE(OuterSizeFor(dpi, textHeight), expected);
    }

    void resizingWidensTheLogOnly() {
        const int panelWidth = form->Panel1->width();
        form->resize(form->width() + 200, form->height() + 150);
        // This is retried until the layout has caught up with the resize, so the checks after it
        // read the settled geometry.
        QTRY_COMPARE(form->LogMemo->height(), form->height());
        QCOMPARE(form->Panel1->width(), panelWidth);
        QCOMPARE(form->Panel1->height(), form->height());
        QCOMPARE(form->LogMemo->x(), panelWidth);
        QCOMPARE(form->LogMemo->width(), form->width() - panelWidth);
    }
};

BREM_TEST_MAIN(TestFormLayout)
#include "tst_formlayout.moc"
