// The lines an open on POSIX leaves for ComOpenNote(), in words a technician can act on.
#pragma once

#include "PortHolders.h"

#include <sys/stat.h>

#include <string>

// The name does not lead to a device (stat() or open() failed with `error`).
std::string MissingNote(const std::string& device, int error);

// The device is no terminal, or stands for another one (/dev/tty, /dev/ptmx).
std::string NotAPortNote(const std::string& device);

// This user may not open the device `named`: names its group and how to join it.
std::string PermissionNote(const std::string& device, const struct stat& named);

// Another program has the port: `holders` is what the look found. `exclusive`: the terminal is in
// exclusive mode; `locked`: another open holds its lock.
std::string HeldNote(const PortHolders& holders, bool exclusive, bool locked);

// What an open that no holder kept out has to say: that it cleared an exclusive mode that no
// program held any longer (`cleared`), and which programs the look could not check.
std::string OpenedNote(const PortHolders& holders, bool cleared);

// Any other failure, in the system's words.
std::string SystemNote(int error);
