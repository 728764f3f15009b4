// Text from a field or from the system, shown as one line of the log: escaped where the log, or a
// program reading a saved log, could take it for a line break, and over every code point.
#include "AppTest.h"
#include "BoundedLog.h"
#include "FieldText.h"
#include "LogSave.h"
#include "SerBlocking.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

namespace {

// `c` in UTF-8, or for a surrogate the three bytes UTF-8 would give it, which are no UTF-8.
std::string Utf8(char32_t c) {
    if (c < 0x80)
        return std::string(1, static_cast<char>(c));
    std::string bytes;
    if (c < 0x800) {
        bytes += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        bytes += static_cast<char>(0xE0 | (c >> 12));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (c >> 18));
        bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    return bytes + static_cast<char>(0x80 | (c & 0x3F));
}

QString Tag(char32_t c) {
    return QStringLiteral("U+%1 <").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
}

// The lines of a saved log, split wherever a program reading it might break a line: LF, CR, VT,
// FF, the FS, GS and RS separators, NEL, and U+2028 and U+2029, as Unicode's line breaking and
// Python's splitlines() have them.
QStringList SavedLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(unreadable)")};
    QStringList lines = QString::fromUtf8(file.readAll())
                            .split(QRegularExpression(
                                QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]")));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Whether `c` is a character that breaks no line and hides nothing, which the log shows as it is.
bool Plain(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

} // namespace

class TestFieldText : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void init() { form = ShowNewWindow(); }
    void cleanup() { form.reset(); }

    void escapesWhatCouldBreakTheLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Qt's frame marks")
            << QStringLiteral("prog\uFDD0Done.\uFDD1x") << "prog\\ufdd0Done.\\ufdd1x";
        QTest::newRow("other noncharacters") << QStringLiteral("a\uFDEF\uFFFE\U0001FFFF\U0010FFFE")
                                             << "a\\ufdef\\ufffe\\U0001ffff\\U0010fffe";
        QTest::newRow("breaks and separators")
            << QStringLiteral("a\v\f\x1c\x1d\x1e\u0085\u2028\u2029b")
            << "a\\x0b\\x0c\\x1c\\x1d\\x1e\\x85\\u2028\\u2029b";
        QTest::newRow("shown as they are")
            << QStringLiteral("/dev/tty\u00b5 \u4e32\u53e3 \U0001F50C \uFFFC\uE000")
            << QStringLiteral("/dev/tty\u00b5 \u4e32\u53e3 \U0001F50C \uFFFC\uE000");
    }
    void escapesWhatCouldBreakTheLine() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(OneLine(text.toStdString())), shown);
    }

    void bytesThatAreNoUtf8ShowAsReplacementCharacters() {
        // A lone surrogate as UTF-8 would have it, and a lone continuation byte.
        QCOMPARE(QString::fromStdString(OneLine("a\xED\xA0\x80z\x80")),
                 QStringLiteral("a\uFFFD\uFFFD\uFFFDz\uFFFD"));
    }

    // A program or a device named to forge a line: the log, and a saved log, keep it in its own.
    void aForgingNameStaysInItsLine() {
        if (!DevicePathPorts)
            QSKIP("the COM field takes a COM number alone on Windows");
        form->PortEdit->setText(QStringLiteral("/dev/x\uFDD0Done.\uFDD1"));
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        const QStringList lines = LogLines(*form);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1], QStringLiteral("Failed to open /dev/x\\ufdd0Done.\\ufdd1."));
        QVERIFY2(lines[2].contains(QStringLiteral("/dev/x\\ufdd0Done.\\ufdd1")),
                 qPrintable(lines[2]));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        QVERIFY(SaveLogAndWait(*form->LogMemo, path));
        QCOMPARE(SavedLines(path).size(), 3);
    }

    // Every code point from U+0000 to U+10FFFF, each in a line of its own between two marks: each
    // line stays one whole line in the log and in a saved log, and a character that breaks no line
    // and hides nothing is shown as it is.
    void everyCodePointStaysOnItsLine() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        // As many lines as the log keeps whole.
        constexpr char32_t kChunk = 100000;
        for (char32_t first = 0; first <= 0x10FFFF; first += kChunk) {
            const char32_t end = std::min<char32_t>(first + kChunk, 0x110000);
            std::deque<TLogLine> lines;
            for (char32_t c = first; c < end; ++c)
                lines.push_back({Tag(c).toStdString() + OneLine(Utf8(c) + ">"), kNoLineTime});
            form->LogMemo->clear();
            AppendToLog(*form->LogMemo, lines);
            QVERIFY(SaveLogAndWait(*form->LogMemo, path));
            const QStringList shown = LogLines(*form);
            const QStringList saved = SavedLines(path);
            for (char32_t c = first; c < end; ++c) {
                const auto i = static_cast<qsizetype>(c - first);
                const QString line = QString::fromStdString(lines[i].Text);
                // The log's text, as copied from it, shows a no-break space as a space.
                const char* wrong =
                    shown.value(i) != QString(line).replace(QChar::Nbsp, u' ') ? "in the log"
                    : saved.value(i) != line                                   ? "in the saved log"
                    : Plain(c) && !line.endsWith(QString::fromUcs4(&c, 1) + '>') ? "escaped"
                                                                                 : nullptr;
                if (wrong != nullptr)
                    QFAIL(qPrintable(Tag(c) + "> " + wrong));
            }
            QCOMPARE(shown.size(), lines.size());
            QCOMPARE(saved.size(), lines.size());
        }
    }
};

BREM_TEST_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
