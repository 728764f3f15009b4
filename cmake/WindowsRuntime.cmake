# What a Windows program of this build needs beside it: the MinGW runtime DLLs that it and Qt's
# DLLs were linked with, and Qt's DLLs and plugins. They are copied into the build's bin/, where
# every program lands, so that each runs there as it is (under Wine too), and installed beside
# the tool for the ZIP and the installer.

set(BREM_WINDOWS_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The MinGW runtime ${dll} is not where ${CMAKE_CXX_COMPILER} says")
    endif()
    list(APPEND BREM_WINDOWS_DLLS ${path})
endforeach()
file(COPY ${BREM_WINDOWS_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

if(NOT BREM_SERIAL_ONLY)
    # Qt's prefix is where its CMake package lies: <prefix>/lib/cmake/Qt6.
    get_filename_component(qt_prefix ${Qt6_DIR}/../../.. ABSOLUTE)
    set(qt_bin ${qt_prefix}/bin)
    set(qt_plugins ${qt_prefix}/plugins)
    # The tool's own: what it loads at run time.
    set(BREM_QT_DLLS ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll
                     ${qt_bin}/Qt6SerialPort.dll)
    set(BREM_QT_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll)
    file(COPY ${BREM_QT_DLLS} ${qt_bin}/Qt6Test.dll DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    # The tests also run on the offscreen platform.
    foreach(plugin IN LISTS BREM_QT_PLUGINS ITEMS platforms/qoffscreen.dll)
        get_filename_component(folder ${plugin} DIRECTORY)
        file(COPY ${qt_plugins}/${plugin} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder})
    endforeach()

    install(FILES ${BREM_WINDOWS_DLLS} ${BREM_QT_DLLS} DESTINATION .)
    foreach(plugin IN LISTS BREM_QT_PLUGINS)
        get_filename_component(folder ${plugin} DIRECTORY)
        install(FILES ${qt_plugins}/${plugin} DESTINATION ${folder})
    endforeach()
endif()
