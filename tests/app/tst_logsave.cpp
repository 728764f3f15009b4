// "Save Log As…": the log written with its times to the file the user names, or the reason why not.
#include "AppTest.h"
#include "BoundedLog.h"
#include "LogSave.h"
#include "LogSaveTest.h"
#include "MainUnit.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class TestLogSave : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    // What the window says while it saves.
    QLabel* Note() const {
        return form->LogMemo->findChild<QLabel*>(QStringLiteral("LogSaveNote"));
    }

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
            expectedEntries << Entry(action);
        expectedEntries << QStringLiteral("-") << QStringLiteral("Save Log As\u2026");
        QCOMPARE(entries, expectedEntries);
        // The saved file appears whole, once it is written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 30000);

        // Written as text: each line ends as the system's text files do.
        QCOMPARE(FileBytes(path), TextFile({
                                      "2027-01-15T11:00:00+03:00",
                                      "2027-01-15T11:00:01+03:00 Reading...",
                                      "2027-01-15T11:00:02+03:00 Mismatch, 13 <> 12",
                                      "... 5 lines left out ...",
                                      "2027-01-15T11:00:03+03:00 Failed to open /dev/tty\xC2\xB5.",
                                      "typed by hand",
                                  }));
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(LineTimes(*form), times);
    }

    // Each failure says why in the box, and changes nothing: not the log, not what was there.
    void aFailedSaveSaysWhyAndChangesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such directory") << "missing/night.txt" << QString();
        QTest::newRow("a file where its directory should be") << "file/night.txt" << QString();
        QTest::newRow("a folder") << "dir"
                                  << "it is a folder, not a file.";
#ifdef _WIN32
        QTest::newRow("a device") << "NUL"
                                  << "it is a device, not a file.";
#else
        QTest::newRow("a named pipe") << "fifo"
                                      << "it is a named pipe (FIFO), not a file.";
        QTest::newRow("a link to a named pipe") << "link"
                                                << "it is a named pipe (FIFO), not a file.";
        QTest::newRow("a socket") << "socket"
                                  << "it is a socket, not a file.";
        // Root's save would have deleted a device node, /dev/null's in a folder of the test's own.
        if (geteuid() == 0)
            QTest::newRow("a device") << "null"
                                      << "it is a device, not a file.";
#endif
    }
    void aFailedSaveSaysWhyAndChangesNothing() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath(QStringLiteral("file")), "kept"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir")));
        QVERIFY(MakeSpecialFiles(dir.path()));
        const QStringList before = Entries(dir.path());
        AppendToLog(*form->LogMemo, {{"Reading...", Known}});
        const QString log = form->LogMemo->toPlainText();
        const std::vector<TLineTime> times = LineTimes(*form);

        const QString path = dir.filePath(name);
        SeenBox seen;
        AnswerNextMessageBox(&seen);
        QVERIFY(!SaveLogAndWait(*form->LogMemo, path));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.title, QStringLiteral("tst_logsave"));
        const QString start =
            QStringLiteral("The log was not saved to %1: ").arg(QDir::toNativeSeparators(path));
        QVERIFY2(seen.text.startsWith(start) && seen.text.size() > start.size() + 1,
                 qPrintable(seen.text));
        if (!reason.isEmpty())
            QCOMPARE(seen.text.mid(start.size()), reason);
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(LineTimes(*form), times);
        QCOMPARE(FileBytes(dir.filePath(QStringLiteral("file"))), QByteArray("kept"));
        QCOMPARE(Entries(dir.path()), before);
    }

    // While a long save works, the window answers, keeps the keyboard, and says that it saves;
    // the menu's entry waits for the save to end.
    void aLongSaveLeavesTheWindowAnswering() {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        AppendToLog(*form->LogMemo, FullLog());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("night.txt"));
        QSignalSpy stops(form->StopButton, &QPushButton::clicked);
        std::optional<bool> saved;
        SaveLogTo(*form->LogMemo, path, [&saved](bool ok) { saved = ok; }, {});

        QTRY_VERIFY(Note() != nullptr);
        QVERIFY(!saved.has_value());
        QVERIFY(Note()->isVisible());
        // The path is cut in its middle to fit, so with wide fonts only "txt" of its end shows.
        QVERIFY2(Note()->text().startsWith(QStringLiteral("Saving the log to ")) &&
                     Note()->text().contains(QStringLiteral("txt\u2026 ")) &&
                     Note()->text().endsWith('%'),
                 qPrintable(Note()->text()));
        QVERIFY(SaveThroughTheMenu(*form, {}).endsWith(QStringLiteral("Save Log As\u2026 (off)")));
        PressKey(Qt::Key_Escape);
        QCOMPARE(stops.count(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 60000);
        QVERIFY(*saved);
        QCOMPARE(Note(), nullptr);
        QCOMPARE(LinesIn(path), 100000);
        QVERIFY(SaveThroughTheMenu(*form, {}).endsWith(QStringLiteral("Save Log As\u2026")));
    }

    // The window closed during a save waits for it: the file is whole.
    void aSaveOutlivesItsWindow() {
        AppendToLog(*form->LogMemo, FullLog());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("night.txt"));
        bool called = false;
        SaveLogTo(*form->LogMemo, path, [&called](bool) { called = true; });
        form.reset();
        QCOMPARE(LinesIn(path), 100000);
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

#ifndef _WIN32
    // Root's save keeps the file's owner, group and permissions, as a text editor does; a user who
    // may not give the file back is refused.
    void anotherUsersFileKeepsItsOwner_data() {
        QTest::addColumn<bool>("asRoot");
        QTest::newRow("saved by root") << true;
        QTest::newRow("saved by another user") << false;
    }
    void anotherUsersFileKeepsItsOwner() {
        QFETCH(bool, asRoot);
        AnotherUsersFile file;
        if (!file.Made())
            QSKIP("needs root, to give a file to another user");
        AppendToLog(*form->LogMemo, {{ "Reading...", kNoLineTime }});
        SeenBox seen;
        if (!asRoot)
            AnswerNextMessageBox(&seen);
        {
            const SavingUser saver(asRoot ? 0 : AnotherUsersFile::kSaver);
            QCOMPARE(SaveLogAndWait(*form->LogMemo, file.Path()), asRoot);
        }
        QVERIFY(file.KeepsItsOwner());
        if (asRoot) {
            QCOMPARE(FileBytes(file.Path()), TextFile({"Reading..."}));
            return;
        }
        QVERIFY2(seen.text.contains(QStringLiteral(": it belongs to ")) &&
                     seen.text.contains(QStringLiteral(", and the file saved in its place would "
                                                       "belong to ")) &&
                     seen.text.endsWith(QStringLiteral("Save it under another name.")),
                 qPrintable(seen.text));
        QCOMPARE(FileBytes(file.Path()), QByteArray("kept"));
        QCOMPARE(Entries(file.Folder()), QStringList{"night.txt"});
    }

    void aFullDiskSaysSo() {
        SmallFileSystem full;
        if (!full.Mounted())
            QSKIP(
                "needs root, to mount a small file system in a mount namespace of the test's own");
        const QString path = full.FilePath(QStringLiteral("night.txt"));
        QVERIFY(WriteFile(path, "kept"));
        // About a megabyte, far more than the file system holds.
        std::deque<TLogLine> lines(10000, {std::string(80, 'x'), Known});
        AppendToLog(*form->LogMemo, lines);
        SeenBox seen;
        AnswerNextMessageBox(&seen);
        QVERIFY(!SaveLogAndWait(*form->LogMemo, path));
        QCOMPARE(seen.text,
                 QStringLiteral("The log was not saved to %1: No space left on device.").arg(path));
        QCOMPARE(FileBytes(path), QByteArray("kept"));
        QCOMPARE(Entries(full.FilePath({})), QStringList{"night.txt"});
    }
#endif
};

int main(int argc, char** argv) {
#ifndef _WIN32
    TakeOwnMounts();
#endif
    TApplication application(argc, argv);
    TestLogSave test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logsave.moc"
