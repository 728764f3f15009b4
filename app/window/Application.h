// The application object: derives the title from the executable's name, shows an error
// that ends an event handler in an error box, and ends the program as closing its window
// does when the system asks it to end.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>

// "BremBurnin" from ".../BremBurnin" or "BremBurnin.exe" gives "Bremburnin":
// the file name cut at its first full stop, every letter after the first
// in lower case.
QString ApplicationTitle(const QString& executablePath);

// The text of an error box: the message, with a full stop appended when its
// last character sorts after the full stop (so "value" gains one, "done." and
// "(x)" do not).
QString WithFullStop(const QString& message);

class TApplication : public QApplication {
public:
    // Qt is given none of the command line but the program's name: the tool takes no options.
    TApplication(int& argc, char** argv);

    QString Title() const { return title_; }

    // Shows `error` in a critical message box captioned with Title(); the
    // handler it ended is over, and the event loop goes on.
    void ShowException(const std::exception& error);

    bool notify(QObject* receiver, QEvent* event) override;

    static TApplication* Instance();

private:
    QString title_;
};
