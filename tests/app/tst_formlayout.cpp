// The window's layout: its scaling arithmetic, and the two columns as the window is resized.
#include "AppTest.h"
#include "FormLayout.h"
#include "MainUnit.h"

#include <QPlainTextEdit>
#include <QTest>

#include <memory>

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
        QTest::newRow("half up") << 1 << 13 << 26 << 1;
        QTest::newRow("below half") << 6 << 1 << 13 << 0;
        QTest::newRow("above half") << 7 << 1 << 13 << 1;
        QTest::newRow("larger text") << 121 << 16 << 13 << 149;
        QTest::newRow("negative half") << -1 << 13 << 26 << -1;
        QTest::newRow("font at 120 dpi") << 11 << 120 << 96 << 14;
    }
    void mulDivRoundsHalvesAwayFromZero() {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, c);
        QFETCH(int, expected);
        QCOMPARE(MulDiv(a, b, c), expected);
    }

    void resizingWidensTheLogOnly() {
        const int panelWidth = form->Panel1->width();
        form->resize(form->width() + 200, form->height() + 150);
        QTRY_COMPARE(form->LogMemo->height(), form->height());
        QCOMPARE(form->Panel1->width(), panelWidth);
        QCOMPARE(form->Panel1->height(), form->height());
        QCOMPARE(form->LogMemo->x(), panelWidth);
        QCOMPARE(form->LogMemo->width(), form->width() - panelWidth);
    }
};

BREM_TEST_MAIN(TestFormLayout)
#include "tst_formlayout.moc"
