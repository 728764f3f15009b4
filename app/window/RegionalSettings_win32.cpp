// The decimal separator from the user's Windows regional settings, and the news of a change.
#include "RegionalSettings.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QWidget>

#include <windows.h>

#include <cwchar>

std::string SystemDecimalSeparator() {
    // The user's own setting first, as Control Panel stores it: a process's look-up through
    // GetLocaleInfoEx may keep what it read at first (Wine's does), and a change must be seen
    // while the tool runs. Without one, the format's own separator.
    wchar_t separator[8] = {};
    DWORD bytes = sizeof separator;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\International", L"sDecimal", RRF_RT_REG_SZ,
                     nullptr, separator, &bytes) != ERROR_SUCCESS &&
        GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) == 0)
        return ".";
    std::string utf8(32, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, separator, -1, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(size > 0 ? static_cast<std::size_t>(size - 1) : 0);
    return utf8;
}

namespace {

// Control Panel announces a change of the regional settings to every top-level window as
// WM_SETTINGCHANGE naming "intl"; Qt passes it on to no widget.
class TRegionalSettingsFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_SETTINGCHANGE || msg->lParam == 0 ||
            std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"intl") != 0)
            return false;
        for (QWidget* window : QApplication::topLevelWidgets())
            QCoreApplication::postEvent(window, new QEvent(QEvent::LocaleChange));
        return false;
    }
};

} // namespace

void WatchRegionalSettings(QApplication& application) {
    static TRegionalSettingsFilter filter;
    application.installNativeEventFilter(&filter);
}
