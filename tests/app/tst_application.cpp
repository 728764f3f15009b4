// The application object: the title it takes from the executable, the text of its error box,
// and an error in a handler shown while the event loop goes on.
#include "AppTest.h"
#include "Application.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

class ThrowingObject : public QObject {
public:
    bool event(QEvent*) override { throw std::runtime_error("'abc' is not a valid integer value"); }
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT

private slots:
    void titleComesFromTheExecutable_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("the tool") << "/usr/local/bin/BremBurnin"
                                  << "Bremburnin";
        QTest::newRow("windows name") << "/opt/BremBurnin.exe"
                                      << "Bremburnin";
        QTest::newRow("cut at the first full stop") << "/x/Tool.v2.exe"
                                                    << "Tool";
        QTest::newRow("upper case") << "ABC"
                                    << "Abc";
        QTest::newRow("first letter kept") << "bREM"
                                           << "brem";
    }
    void titleComesFromTheExecutable() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(path), title);
    }

    void errorTextGainsAFullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("quote") << "'x' is not a valid integer value"
                               << "'x' is not a valid integer value.";
        QTest::newRow("already a full stop") << "Done."
                                             << "Done.";
        QTest::newRow("slash sorts after") << "a/"
                                           << "a/.";
        QTest::newRow("digit sorts after") << "a0"
                                           << "a0.";
        QTest::newRow("bracket sorts before") << "(x)"
                                              << "(x)";
        QTest::newRow("blank sorts before") << "x "
                                            << "x ";
        QTest::newRow("comma sorts before") << "x,"
                                            << "x,";
        QTest::newRow("beyond ASCII") << "caf\u00e9"
                                      << "caf\u00e9.";
    }
    void errorTextGainsAFullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(WithFullStop(message), shown);
    }

    // The error comes from an event that the event loop delivers, and the same loop goes on to
    // handle the events after it once the box is answered.
    void anErrorInAHandlerIsShownAndTheLoopGoesOn() {
        SeenBox box;
        AnswerNextMessageBox(&box);
        ThrowingObject thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QEventLoop loop;
        bool wentOn = false;
        QTimer tick;
        connect(&tick, &QTimer::timeout, &loop, [&] {
            if (box.icon != QMessageBox::NoIcon && QApplication::activeModalWidget() == nullptr) {
                wentOn = true;
                loop.quit();
            }
        });
        tick.start(10);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY2(wentOn, "the loop handled no event after the error box");
        QCOMPARE(box.icon, QMessageBox::Critical);
        // The title of this test's own executable, as the application derives it.
        QCOMPARE(box.title, QStringLiteral("tst_application"));
        QCOMPARE(box.text, QStringLiteral("'abc' is not a valid integer value."));
    }
};

BREM_TEST_MAIN(TestApplication)
#include "tst_application.moc"
