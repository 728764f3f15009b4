# The Windows packages, built by `cpack` (the `package` target) from the install rules: a ZIP
# that runs where it is unpacked, and an installer made with NSIS that adds a Start-menu entry
# and an uninstaller. Both hold the tool, the DLLs and plugins it loads, and the licences.

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${PROJECT_SOURCE_DIR}/dist/windows/QtNotice.txt
              /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
        DESTINATION licenses)
# Windows opens .txt files; the licence texts keep their names.
install(CODE "
    foreach(text LGPL-3 GPL-3)
        file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/licenses/\${text}\"
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/licenses/\${text}.txt\")
    endforeach()")

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME BremTest)
set(CPACK_PACKAGE_VENDOR "BremTest developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "burn-in and loop-back test of serial ports")
set(CPACK_PACKAGE_FILE_NAME "BremTest-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY BremTest)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The Start-menu entry: the program and the name it is shown by.
set(CPACK_PACKAGE_EXECUTABLES BremBurnin BremTest)

# A 64-bit installer: Debian's Wine runs no 32-bit program without wine32:i386, and the tool is
# 64-bit anyway.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME BremTest)
set(CPACK_NSIS_PACKAGE_NAME BremTest)
set(CPACK_NSIS_INSTALLED_ICON_NAME BremBurnin.exe)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/app/BremBurnin.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/app/BremBurnin.ico)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

include(CPack)
