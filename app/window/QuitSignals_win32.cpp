// A logoff, a shutdown or taskkill ends the program as closing the window does.
#include "QuitSignals.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>

#include <windows.h>

namespace {

// A logoff or shutdown asks every top-level window (WM_QUERYENDSESSION) and then tells it the
// session ends (WM_ENDSESSION). The process may be gone as soon as that second message has
// been answered, so the run is stopped, and the port closed, before it is.
class TEndSessionFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE)
            return false;
        QApplication::closeAllWindows();
        QCoreApplication::quit();
        *result = 0;
        return true;
    }
};

} // namespace

void EndOnQuitSignals(QApplication& application) {
    // A plain taskkill posts WM_CLOSE to the window, which closes it as the user does: Qt's
    // close event already runs Stop, so only the end of the session needs a filter.
    static TEndSessionFilter filter;
    application.installNativeEventFilter(&filter);
}
