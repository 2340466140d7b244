// What the POSIX host files share among themselves.
#ifndef TORVAX_HOST_POSIX_H_
#define TORVAX_HOST_POSIX_H_

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "host/host.h"

// The error of the call that just failed; never 0, so that a failure can
// never pass for a success.
inline int HostErrno() { return errno != 0 ? errno : EIO; }

// Tells the case-blind lookup that the tool itself has added or removed
// the entry `path`.
void HostNoteEntry(const std::string& path, bool added);

// What the host tells of a file, in the tool's terms.
HostStatus StatusFrom(const struct stat& st);

#endif  // TORVAX_HOST_POSIX_H_
