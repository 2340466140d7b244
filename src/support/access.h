// What a file the tool writes from other files may grant: nobody may open
// it who could not open every file its bytes come from.
#ifndef TORVAX_SUPPORT_ACCESS_H_
#define TORVAX_SUPPORT_ACCESS_H_

#include <cstdint>

#include "host/host.h"

// The bits `bits` of a file of group `group`, narrowed to what `source`
// grants: to its own bits, and for the file's group, where the source is
// of another group, to what the source grants everyone. (On Windows,
// where the bits are attributes and every file is of one group, only the
// first.)
unsigned GrantedBy(unsigned bits, const HostStatus& source, uint32_t group);

#endif  // TORVAX_SUPPORT_ACCESS_H_
