// What a file the tool writes from other files may grant: nobody may open
// it who could not open every file its bytes come from. The one rule for
// a library's and a split file's group, bits and list of access.
#ifndef TORVAX_SUPPORT_ACCESS_H_
#define TORVAX_SUPPORT_ACCESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

// A file that the bytes come from, or that is replaced: its status and
// its list of access as the host stores it (empty for none).
struct AccessSource {
  HostStatus status;
  std::string acl;
};

// What the new file is to have: its bits where it carries `acl`, and
// `bare_bits` where it carries none (no list, or a file system that
// keeps none), which never grant its group more than the list would.
struct Access {
  unsigned bits = 0600;
  unsigned bare_bits = 0600;
  std::string acl;
  // Where the host says who may open a file by its list alone (Windows):
  // sources whose lists differ leave it to its owner alone.
  bool owner_only = false;
};

// The access of a new file of group `group` from `sources`, in place of
// `replaced` where that is not null, else with at most `base` (what the
// umask allows). It keeps the replaced file's bits and list, or `base`
// and every entry that a source's list names, each narrowed to what every
// source grants the same people: a source grants its owner its owner's
// bits; a named user or group its entry for them (within its mask), else
// what it grants its owner or its group where they are those, else what it
// grants everyone; the new file's group likewise; everyone its bits for
// others. A list the tool cannot read grants nothing beyond the owner.
// Where the bits are attributes (Windows), AccessOfAttributes below.
Access AccessFor(unsigned base, uint32_t group, const AccessSource* replaced,
                 const std::vector<AccessSource>& sources);

// The same where the bits are attributes, which grant nothing (Windows):
// the replaced file's stay, else `base`. A list of a file's own is handed
// on where the replaced file and the sources that have one agree on it;
// where they differ, the file is its owner's alone. A file whose list is
// only what its folder handed on grants what any file there does.
Access AccessOfAttributes(unsigned base, const AccessSource* replaced,
                          const std::vector<AccessSource>& sources);

#endif  // TORVAX_SUPPORT_ACCESS_H_
