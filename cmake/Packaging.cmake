# The Debian package, built by `cpack` (the `package` target) from the install
# rules.

set(BREM_MAINTAINER "BremTest developers <dev@bremtest.example>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bremtest)
set(CPACK_PACKAGE_VENDOR "BremTest developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "burn-in and loop-back test of serial ports")
# Debian shows the description as it stands, so its lines are kept short here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "BremTest tests a serial port through a loop-back plug, or a cable or device"
    "that echoes: it sends the counting block 00 01 ... FF without pause, checks"
    "that the same sequence comes back, and logs every byte that breaks it, for"
    "hours or days if need be. Two counters show the bytes written and read."
    ""
    "The package also holds bremtest-loopplug, a virtual loop-back plug on a"
    "pseudo-terminal, to try the tool without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian wants these modes whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BREM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, so no library dependency names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)

include(CPack)
