// Opening a file the helper only reads (an installer archive, a library to
// register) without ever waiting on it or acting on what lies at its name:
// a FIFO would hold the open until a writer came (and a panel user may
// rename one over a file the desktop just uploaded), and opening a device
// node may act. The name is held first without opening what it names
// (O_PATH); only when that is a regular file is that very file opened, for
// reading and without blocking, and looked at again through the new
// descriptor.
//
// Threads: any.
#pragma once

#include <sys/stat.h>

#include <string>

namespace reapex {

// The regular file at `path`, open for reading (the caller closes it), with
// its status; -1 with the reason ("not a regular file", or the system's
// text) otherwise.
int OpenRegularFileForReading(const std::string& path, struct stat* status, std::string* reason);

}  // namespace reapex
