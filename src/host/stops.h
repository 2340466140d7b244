// The files that a stop removes: the merge's temporary file and the
// split's new files not yet placed under their names, in one list. A
// signal handler on POSIX, and the break's own thread on Windows (under
// the lock of win32.h), walks it, so it is kept in plain arrays and its
// entries are known by number.
#ifndef TORVAX_HOST_STOPS_H_
#define TORVAX_HOST_STOPS_H_

#include <string>

// Puts `name` on the list, before its file is made, so that a stop in
// between leaves nothing: on POSIX relative to the folder descriptor
// `dir` (AT_FDCWD for a name as it stands); Windows takes the host name
// whole and ignores `dir`. Gives the entry's number, or 0 for a name that
// cannot be held where a stop reaches it.
int HostStopAdd(int dir, const std::string& name);
// The file of `entry` is no longer the stop's to remove: it stands under
// its own name, or was never made. 0 is no entry.
void HostStopDrop(int entry);
// The temporary file in hand that HostCreateNew makes, one at a time: on
// the list in place of the one before, until HostStopDropInHand; false
// for a name that cannot be held there.
bool HostStopInHand(int dir, const std::string& name);
#ifndef _WIN32
// Drops every entry relative to the folder descriptor `dir`, before it is
// closed.
void HostStopDropIn(int dir);
#endif
// Removes every file on the list, once each; their entries stay held
// until dropped. Safe in a signal handler on POSIX.
void HostStopRemoveAll();

#endif  // TORVAX_HOST_STOPS_H_
