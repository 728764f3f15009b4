// What other programs did with a port while this program had it open.
#pragma once

#include "SerBlocking.h"

#include <string>

// One line on the programs other than this one that read from or opened the port since it
// opened, or since the last call: on Linux as fanotify reports the accesses to the
// node it was opened by (naming the programs where this user may see them: as root), so that
// a hidden reader's doing is not taken for the line's. Empty where none did, and on Windows,
// which opens a port without sharing.
std::string ComPortSharingNote(PortHandle handle);
