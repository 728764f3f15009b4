# The Windows packages, built by `cpack` (the `package` target) from the install rules: a ZIP
# that runs where it is unpacked, and an installer made with NSIS that adds a Start-menu entry
# and an uninstaller. Both hold the tool, the DLLs and plugins it loads, a short README, and the
# licences, with the notice of the one change made to the Qt that ships.

install(FILES ${PROJECT_SOURCE_DIR}/dist/windows/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${PROJECT_SOURCE_DIR}/dist/windows/QtNotice.txt
              /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
        DESTINATION licenses)
# Windows opens .txt files; the licence texts keep their names. What ships carries no debug
# data: CPack strips the tool itself, and this the DLLs and plugins beside it, which MinGW's
# runtime and the Qt build leave with theirs (more than half of what would ship).
install(CODE "
    foreach(text LGPL-3 GPL-3)
        file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/licenses/\${text}\"
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/licenses/\${text}.txt\")
    endforeach()
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
        foreach(dll IN LISTS dlls)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${dll}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME BremTest)
set(CPACK_PACKAGE_VENDOR "BremTest developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "burn-in and loop-back test of serial ports")
set(CPACK_PACKAGE_FILE_NAME "BremTest-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY BremTest)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The Start-menu entry: the program and the name it is shown by. The program lies in the
# installation folder itself, beside Uninstall.exe, where CPack would look in bin\.
set(CPACK_PACKAGE_EXECUTABLES BremBurnin BremTest)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)

# A 64-bit installer: Debian's Wine runs no 32-bit program without wine32:i386, and the tool is
# 64-bit anyway. The installer's version information, as Explorer shows it. The uninstaller
# also removes the vendor's key that holds the installation's, once that is empty.
set(version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
# CPack writes these lines into a quoted string of its own: their quotes are escaped once more.
set(q "\\\"")
string(JOIN "\n" CPACK_NSIS_DEFINES
    "Target amd64-unicode"
    "VIProductVersion ${version}"
    "VIFileVersion ${version}"
    "VIAddVersionKey ProductName BremTest"
    "VIAddVersionKey ProductVersion ${PROJECT_VERSION}"
    "VIAddVersionKey CompanyName ${q}${CPACK_PACKAGE_VENDOR}${q}"
    "VIAddVersionKey FileDescription ${q}BremTest ${PROJECT_VERSION} installer${q}"
    "VIAddVersionKey FileVersion ${PROJECT_VERSION}"
    "VIAddVersionKey LegalCopyright ${q}Copyright (c) 2026 ${CPACK_PACKAGE_VENDOR}${q}"
    "Function un.onUninstSuccess"
    "  DeleteRegKey /ifempty SHCTX ${q}Software\\\\${CPACK_PACKAGE_VENDOR}${q}"
    "FunctionEnd")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME BremTest)
set(CPACK_NSIS_PACKAGE_NAME BremTest)
set(CPACK_NSIS_INSTALLED_ICON_NAME BremBurnin.exe)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/app/BremBurnin.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/app/BremBurnin.ico)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

include(CPack)
