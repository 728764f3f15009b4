// The title, the error box and the end on request of the application object.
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

namespace {

// The command line Qt is given: the program's name alone. Qt would take options of its own from
// the real one (-reverse, -qwindowtitle, -style), and the tool takes none. Qt keeps referring to
// it, so it lives as long as the program.
struct TNameOnly {
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
};

TNameOnly& NameOnly(int argc, char** argv) {
    static TNameOnly nameOnly;
    static char fallback[] = "BremBurnin";
    nameOnly.argv[0] = argc > 0 ? argv[0] : fallback;
    return nameOnly;
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(NameOnly(argc, argv).argc, NameOnly(argc, argv).argv),
      title_(ApplicationTitle(applicationFilePath())) {
    setWindowIcon(QIcon(QPixmap(BremBurnin_xpm)));
    // Wayland and task bars match the window to its menu entry by this name.
    setDesktopFileName(QStringLiteral(BREM_DESKTOP_FILE_NAME));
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
        return true;
    }
}

TApplication* TApplication::Instance() {
    return static_cast<TApplication*>(qApp);
}
