// Windows opens a port without sharing: no other program reaches it while the test runs.
#include "PortWatch.h"

std::string ComPortSharingNote(PortHandle) {
    return {};
}
