# The Qt for MinGW-w64 that the Windows build uses. BREM_QT_MINGW names its install prefix, or a
# tarball holding one as prefix/ (unpacked once into the build tree); built on Linux, the host
# tools (moc) come from the build machine's own Qt of the same version.
set(BREM_QT_MINGW "" CACHE FILEPATH "Qt 6 for MinGW-w64: its prefix, or a tarball of it")
if(NOT BREM_QT_MINGW)
    if(CMAKE_CROSSCOMPILING)
        message(FATAL_ERROR "The Windows build of the tool needs a Qt for MinGW-w64: set "
                            "BREM_QT_MINGW to its prefix or tarball (README, Windows)")
    endif()
    # Built on Windows, Qt is found where CMake finds it (MSYS2, CMAKE_PREFIX_PATH).
    return()
endif()

if(BREM_QT_MINGW MATCHES "\\.(tar\\.xz|tar\\.gz|tgz)$")
    set(unpacked ${CMAKE_BINARY_DIR}/qt-mingw)
    file(SHA256 ${BREM_QT_MINGW} tarball_hash)
    if(NOT EXISTS ${unpacked}/${tarball_hash})
        message(STATUS "Unpacking ${BREM_QT_MINGW}")
        file(REMOVE_RECURSE ${unpacked})
        file(ARCHIVE_EXTRACT INPUT ${BREM_QT_MINGW} DESTINATION ${unpacked})
        file(TOUCH ${unpacked}/${tarball_hash})
    endif()
    set(BREM_QT_MINGW_PREFIX ${unpacked}/prefix)
else()
    set(BREM_QT_MINGW_PREFIX ${BREM_QT_MINGW})
endif()
if(NOT EXISTS ${BREM_QT_MINGW_PREFIX}/lib/cmake/Qt6)
    message(FATAL_ERROR "${BREM_QT_MINGW_PREFIX} holds no Qt 6 (lib/cmake/Qt6)")
endif()

list(PREPEND CMAKE_PREFIX_PATH ${BREM_QT_MINGW_PREFIX})
list(APPEND CMAKE_FIND_ROOT_PATH ${BREM_QT_MINGW_PREFIX})
if(CMAKE_CROSSCOMPILING AND NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr CACHE PATH "Prefix of the build machine's Qt, whose moc the build runs")
endif()
