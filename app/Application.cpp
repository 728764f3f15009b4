/*
 * Sets up the application object with a title taken from the executable's name, the window icon,
 * and the hooks for quit signals and regional settings. Any std::exception thrown while an event
 * is delivered is caught in notify and shown in a critical message box under that title, so the
 * event loop keeps running.
 */
#include "Application.h"

#include "QuitSignals.h"
#include "RegionalSettings.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>

#include "BremBurnin.xpm"

QString ApplicationTitle(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName().section(QLatin1Char('.'), 0, 0);
    // Keeps the name up to its first dot, with the first letter as it is and the rest in lower
    // case: "/opt/BREMBURNIN.exe" gives "Bremburnin".
    return name.left(1) + name.mid(1).toLower();
}

QString WithFullStop(const QString& message) {
    if (message.isEmpty())
        return message;
    // The last character is compared as a byte of its UTF-8 form: anything
    // beyond ASCII has a lead or trail byte above the full stop's.
    const QByteArray bytes = message.toUtf8();
    const auto last = static_cast<unsigned char>(bytes.back());
    return last > '.' ? message + QLatin1Char('.') : message;
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(ApplicationTitle(applicationFilePath())) {
    setWindowIcon(QIcon(QPixmap(BremBurnin_xpm)));
    EndOnQuitSignals(*this);
    WatchRegionalSettings(*this);
}

void TApplication::ShowException(const std::exception& error) {
    QMessageBox::critical(activeWindow(), title_, WithFullStop(QString::fromUtf8(error.what())));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
        // The event counts as handled once its error has been shown.
        return true;
    }
}

TApplication* TApplication::Instance() {
    return static_cast<TApplication*>(qApp);
}
