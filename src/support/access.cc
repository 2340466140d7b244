#include "support/access.h"

unsigned GrantedBy(unsigned bits, const HostStatus& source, uint32_t group) {
  bits &= source.permissions;
  if (source.group == group) return bits;
  // Members of the file's group who are not of the source's group read
  // the source as everyone does.
  const unsigned others = source.permissions & 0007u;
  return (bits & ~0070u) | (bits & (others << 3));
}
