// What the POSIX host files share among themselves.
#ifndef TORVAX_HOST_POSIX_H_
#define TORVAX_HOST_POSIX_H_

#include <cerrno>
#include <string>

// The error of the call that just failed; never 0, so that a failure can
// never pass for a success.
inline int HostErrno() { return errno != 0 ? errno : EIO; }

// Tells the case-blind lookup that the tool itself has added or removed
// the entry `path`.
void HostNoteEntry(const std::string& path, bool added);

// For a run that ends without ending the process: the case-blind lookup
// forgets its folder, and the files still open are closed, as the end of
// the process would have done.
void HostForgetListing();
void HostCloseOpenFiles();

#endif  // TORVAX_HOST_POSIX_H_
