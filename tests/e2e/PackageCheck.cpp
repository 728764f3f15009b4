// The packages' checks under Wine: the version information that Explorer shows, and the program
// a Start-menu shortcut names.
#include "WineCheck.h"

#include <objidl.h>
#include <shlobj.h>

#include <cwchar>
#include <utility>
#include <vector>

// What Explorer shows of `file`'s version resource: its version, product and maker.
void CheckVersion(const std::wstring& file) {
    // GetFileVersionInfoSizeW gives 0 for a file without a version resource, which leaves the
    // buffer empty and sends it to the failure branch.
    std::vector<unsigned char> info(GetFileVersionInfoSizeW(file.c_str(), nullptr));
    if (info.empty() ||
        !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
        Check(false, Narrow(file) + " has version information");
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    const bool versioned =
        VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) &&
        fixed->dwFileVersionMS == MAKELONG(0, 1);
    Check(versioned, Narrow(file) + " is version 1.0");
    struct {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    // The first Translation entry names the language and code page that key the string table; if
    // it is absent, `translation` stays null and the default block below is kept.
    VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                   reinterpret_cast<void**>(&translation), &size);
    wchar_t block[64] = L"\\StringFileInfo\\040904b0\\";
    if (translation != nullptr)
        swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language,
                 translation->codePage);
    for (const auto& [key, expected] : {std::pair{L"ProductName", L"BremTest"},
                                        std::pair{L"CompanyName", L"BremTest developers"}}) {
        wchar_t* value = nullptr;
        // A missing key and a key with other text fail the same check; the comparison is exact, so
        // case and trailing text count.
        const bool found = VerQueryValueW(info.data(), (std::wstring(block) + key).c_str(),
                                          reinterpret_cast<void**>(&value), &size) &&
                           value != nullptr && std::wstring(value) == expected;
        Check(found, Narrow(file) + " names its " + Narrow(key) + " \"" + Narrow(expected) + "\"");
    }
}

// The program and the working folder that the shortcut `link` names, read as the shell reads it.
bool ResolveShortcut(const std::wstring& link, std::wstring& program, std::wstring& folder) {
    CoInitialize(nullptr);
    IShellLinkW* shortcut = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shortcut))))
        return false;
    IPersistFile* file = nullptr;
    wchar_t path[MAX_PATH] = {};
    wchar_t directory[MAX_PATH] = {};
    const bool read =
        SUCCEEDED(shortcut->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shortcut->GetPath(path, MAX_PATH, nullptr, 0)) &&
        SUCCEEDED(shortcut->GetWorkingDirectory(directory, MAX_PATH));
    // `file` stays null when QueryInterface fails, so it is released only when it was obtained,
    // while the shell link is released on every path past its creation.
    if (file != nullptr)
        file->Release();
    shortcut->Release();
    // Both outputs are overwritten even on failure, empty when nothing was read, since the buffers
    // start zeroed.
    program = path;
    folder = directory;
    // A shortcut that loads but names no program counts as unresolved.
    return read && !program.empty();
}
