// "Save Log As…": the log written with its times to the file the user names, or the reason why not.
#include "AppTest.h"
#include "BoundedLog.h"
#include "LogSave.h"
#include "MainUnit.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <memory>
#include <type_traits>
#include <vector>

namespace {

// Once the next widget of kind W is up, hands it to `answer`.
template <typename W, typename Answer> void AnswerNext(Answer answer) {
    QTimer::singleShot(10, [answer] {
        W* widget = qobject_cast<W*>(std::is_same_v<W, QMenu> ? QApplication::activePopupWidget()
                                                              : QApplication::activeModalWidget());
        if (widget == nullptr)
            AnswerNext<W>(answer);
        else
            answer(widget);
    });
}

// Opens the log's context menu and records its entries; picks "Save Log As…" and gives the
// file dialog `path`, if there is one.
QStringList SaveThroughTheMenu(TMainForm& form, const QString& path) {
    QStringList entries;
    AnswerNext<QMenu>([&entries, path](QMenu* menu) {
        QAction* save = nullptr;
        for (QAction* action : menu->actions()) {
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (action->text() == QStringLiteral("Save Log As\u2026"))
                save = action;
        }
        if (save == nullptr || path.isEmpty()) {
            menu->close();
            return;
        }
        AnswerNext<QFileDialog>([path](QFileDialog* dialog) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
        menu->setActiveAction(save);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QWidget* viewport = form.LogMemo->viewport();
    const QPoint at = viewport->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return entries;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class TestLogSave : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void initTestCase() { UseTheTestsZone(); }
    void init() { form = ShowNewWindow(); }
    void cleanup() { form.reset(); }

    // The menu is Qt's own, whole, with "Save Log As…" after it; the file holds each line,
    // preceded by its time where it has one, and the marker and the typed line as they stand.
    void theLogIsSavedWithItsTimes() {
        AppendToLog(*form->LogMemo, {{"", Known}, {"Reading...", Known + 1}});
        AppendToLog(
            *form->LogMemo,
            {{"Mismatch, 13 <> 12", Known + 2}, {"Failed to open /dev/tty\xC2\xB5.", Known + 3}}, 5,
            1);
        form->LogMemo->moveCursor(QTextCursor::End);
        QTest::keyClicks(form->LogMemo, QStringLiteral("typed by hand"));
        const QString log = form->LogMemo->toPlainText();
        const std::vector<TLineTime> times = LineTimes(*form);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("night.txt"));
        const QStringList entries = SaveThroughTheMenu(*form, path);
        const std::unique_ptr<QMenu> standard(form->LogMemo->createStandardContextMenu());
        QStringList expectedEntries;
        for (QAction* action : standard->actions())
            expectedEntries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        expectedEntries << QStringLiteral("-") << QStringLiteral("Save Log As\u2026");
        QCOMPARE(entries, expectedEntries);

        // Written as text: each line ends as the system's text files do, CR LF on Windows.
        QCOMPARE(FileBytes(path).replace("\r\n", "\n"),
                 QByteArray("2027-01-15T11:00:00+03:00\n"
                            "2027-01-15T11:00:01+03:00 Reading...\n"
                            "2027-01-15T11:00:02+03:00 Mismatch, 13 <> 12\n"
                            "... 5 lines left out ...\n"
                            "2027-01-15T11:00:03+03:00 Failed to open "
                            "/dev/tty\xC2\xB5.\n"
                            "typed by hand\n"));
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(LineTimes(*form), times);
    }

    void aFailedSaveSaysWhyAndChangesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no such directory") << "missing/night.txt";
        QTest::newRow("a file where its directory should be") << "file/night.txt";
        QTest::newRow("a directory where the file should be") << "dir";
    }
    void aFailedSaveSaysWhyAndChangesNothing() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir")));
        AppendToLog(*form->LogMemo, {{"Reading...", Known}});
        const QString log = form->LogMemo->toPlainText();
        const std::vector<TLineTime> times = LineTimes(*form);

        const QString path = dir.filePath(name);
        SeenBox seen;
        AnswerNextMessageBox(&seen);
        QVERIFY(!SaveLogTo(*form->LogMemo, path));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.title, QStringLiteral("tst_logsave"));
        const QString start =
            QStringLiteral("The log was not saved to %1: ").arg(QDir::toNativeSeparators(path));
        QVERIFY2(seen.text.startsWith(start) && seen.text.size() > start.size() + 1,
                 qPrintable(seen.text));
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(LineTimes(*form), times);
        QCOMPARE(FileBytes(dir.filePath(QStringLiteral("file"))), QByteArray("kept"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"dir", "file"}));
    }
};

BREM_TEST_MAIN(TestLogSave)
#include "tst_logsave.moc"
