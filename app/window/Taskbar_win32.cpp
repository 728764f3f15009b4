// The taskbar on Windows: the button belongs to an application window that owns the form.
#include "Taskbar.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <windows.h>

namespace {

// Windows gives a taskbar button to each visible top-level window that no other owns, with the
// window's caption: the form, owned by this window, has none. Invisible (a transparent pixel at
// the centre of the screen), it stands for the program: to the taskbar and Alt+Tab, and when
// minimised, which hides the windows it owns.
class TApplicationWindow : public QWindow {
public:
    TApplicationWindow(QWidget& form, const QString& title) : form_(&form) {
        setTitle(title);
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        setOpacity(0.0);
        const QRect screen = form.screen()->geometry();
        setGeometry(QRect(screen.center(), QSize(1, 1)));
        form.winId();
        form.windowHandle()->setTransientParent(this);
        form.installEventFilter(this);
        // Windows hides the windows of a minimised owner and shows them again as it is
        // restored; Wine does not, so the form follows this window's state itself.
        connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (form_ != nullptr && minimised_ && state != Qt::WindowMinimized) {
                minimised_ = false;
                form_->show();
                form_->activateWindow();
            }
        });
        show();
    }

protected:
    // A click on the taskbar button activates this window: the form takes the focus.
    void focusInEvent(QFocusEvent*) override {
        if (form_ != nullptr && form_->isVisible())
            form_->activateWindow();
    }

    // Closing the program (taskkill, the taskbar button's Close) closes the form, which ends the
    // program as its own close does; this window goes with the form.
    void closeEvent(QCloseEvent* event) override {
        if (form_ != nullptr && form_->isVisible()) {
            event->ignore();
            form_->close();
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != form_)
            return false;
        // The form's minimise button minimises the program: this window, and so the form with
        // it, which comes back as it was when the program is restored.
        if (event->type() == QEvent::WindowStateChange && form_->isMinimized()) {
            minimised_ = true;
            ShowWindow(Handle(), SW_MINIMIZE);
            form_->setWindowState(form_->windowState() & ~Qt::WindowMinimized);
            form_->hide();
        }
        // The form has closed: so does this window, and the program ends.
        if (event->type() == QEvent::Hide && !minimised_) {
            close();
            deleteLater();
        }
        return false;
    }

private:
    HWND Handle() { return reinterpret_cast<HWND>(winId()); }

    QPointer<QWidget> form_;
    // The program is minimised, and the form hidden with it.
    bool minimised_ = false;
};

} // namespace

void ShowInTaskbarAs(QWidget& form, const QString& title) {
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        new TApplicationWindow(form, title);
}
