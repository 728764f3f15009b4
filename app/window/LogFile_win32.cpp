// The saved log's file on Windows: what the handle's type says is there.
#include "LogFile.h"

#include <QDir>

#include <windows.h>

QString NoFileToReplace(const QString& path) {
    // No access asked: this only looks at what is there. NUL, CON, COM1 and names like nul.txt
    // are devices in every folder.
    const HANDLE there =
        CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE)
        return {};
    const DWORD type = GetFileType(there);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(there, &info) &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(there);
    if (folder)
        return QStringLiteral("it is a folder, not a file");
    if (type == FILE_TYPE_PIPE)
        return QStringLiteral("it is a named pipe, not a file");
    if (type == FILE_TYPE_CHAR)
        return QStringLiteral("it is a device, not a file");
    return {};
}

// The file saved in another's place is the saver's, with the permissions the folder gives a new
// file: Windows keeps no owner through the rename, and giving one back takes an administrator's
// privilege to restore owners.
QString KeepOwner(const QString&, QSaveFile&) {
    return {};
}

// Windows finds a full disk as the write is made.
QString SyncError(QSaveFile&) {
    return {};
}
