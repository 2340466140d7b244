// The access rule, and the list of access read and written as the bytes
// of an extended attribute.
#include "support/access.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>

namespace {

// A list of access as Linux stores it (its extended attribute
// system.posix_acl_access): a version, then entries of a tag, the
// permissions (read 4, write 2, run 1) and the user's or group's id, all
// little-endian, in the order of their tags and then of their ids.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04,
                   kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr size_t kAclHead = 4, kAclEntry = 8;

using Key = std::pair<uint16_t, uint32_t>;  // a named entry: tag and id

struct Acl {
  bool valid = false;
  unsigned user_obj = 0, group_obj = 0, mask = 7, other = 0;
  std::map<Key, unsigned> named;  // kUser and kGroup entries
};

uint32_t Get(const std::string& bytes, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

void Put(std::string& bytes, uint32_t v, int n) {
  for (int i = 0; i < n; i++) bytes.push_back(static_cast<char>(v >> (8 * i)));
}

Acl Parse(const std::string& bytes) {
  Acl acl;
  if (bytes.size() < kAclHead || (bytes.size() - kAclHead) % kAclEntry != 0 ||
      Get(bytes, 0, 4) != kAclVersion)
    return acl;
  bool seen_mask = false;
  for (size_t at = kAclHead; at < bytes.size(); at += kAclEntry) {
    uint16_t tag = static_cast<uint16_t>(Get(bytes, at, 2));
    unsigned perm = Get(bytes, at + 2, 2) & 7u;
    uint32_t id = Get(bytes, at + 4, 4);
    switch (tag) {
      case kUserObj: acl.user_obj = perm; break;
      case kGroupObj: acl.group_obj = perm; break;
      case kOther: acl.other = perm; break;
      case kMask: acl.mask = perm; seen_mask = true; break;
      case kUser:
      case kGroup: acl.named[{tag, id}] = perm; break;
      default: return Acl();
    }
  }
  // Named entries go only with a mask.
  acl.valid = seen_mask || acl.named.empty();
  return acl;
}

std::string Encode(const Acl& acl) {
  std::string bytes;
  Put(bytes, kAclVersion, 4);
  auto entry = [&](uint16_t tag, unsigned perm, uint32_t id) {
    Put(bytes, tag, 2);
    Put(bytes, perm, 2);
    Put(bytes, id, 4);
  };
  constexpr uint32_t kNoId = 0xFFFFFFFFu;
  entry(kUserObj, acl.user_obj, kNoId);
  for (const auto& [key, perm] : acl.named)
    if (key.first == kUser) entry(kUser, perm, key.second);
  entry(kGroupObj, acl.group_obj, kNoId);
  for (const auto& [key, perm] : acl.named)
    if (key.first == kGroup) entry(kGroup, perm, key.second);
  entry(kMask, acl.mask, kNoId);
  entry(kOther, acl.other, kNoId);
  return bytes;
}

// A file's access as one shape, listed or not: its bits alone say it
// where it has no list.
struct Shape {
  const HostStatus* status = nullptr;
  Acl acl;
  bool readable = true;  // no list, or one the tool can read

  unsigned Owner() const { return (status->permissions >> 6) & 7u; }
  unsigned Others() const { return status->permissions & 7u; }
  // What the file's own group gets: within the mask where it is listed.
  unsigned OwnGroup() const {
    unsigned bits = (status->permissions >> 3) & 7u;
    return acl.valid ? acl.group_obj & bits : bits;
  }
  // What it grants the group `group`, named or the new file's own.
  unsigned ToGroup(uint32_t group) const {
    auto it = acl.named.find({kGroup, group});
    if (it != acl.named.end()) return it->second & acl.mask;
    return status->group == group ? OwnGroup() : Others();
  }
  // What it grants a named entry.
  unsigned To(const Key& key) const {
    if (key.first == kGroup) return ToGroup(key.second);
    auto it = acl.named.find(key);
    if (it != acl.named.end()) return it->second & acl.mask;
    return status->owner == key.second ? Owner() : Others();
  }
};

Shape ShapeOf(const AccessSource& source) {
  Shape shape;
  shape.status = &source.status;
  if (source.acl.empty()) return shape;
  shape.acl = Parse(source.acl);
  shape.readable = shape.acl.valid;
  return shape;
}

}  // namespace

Access AccessFor(unsigned base, uint32_t group, const AccessSource* replaced,
                 const std::vector<AccessSource>& sources) {
  if (replaced != nullptr) base = replaced->status.permissions;
  if (!kHostPermissionBits) return AccessOfAttributes(base, replaced, sources);
  std::vector<Shape> shapes;
  for (const AccessSource& source : sources) shapes.push_back(ShapeOf(source));
  Shape kept;
  if (replaced != nullptr) kept = ShapeOf(*replaced);
  // The owner and everyone: each source's own bits.
  unsigned bits = base;
  for (const Shape& shape : shapes) bits &= shape.status->permissions;
  // The group: the replaced file's own group's, or what may be, within
  // what every source grants that group.
  unsigned own_group = replaced != nullptr ? kept.OwnGroup() : (base >> 3) & 7u;
  for (const Shape& shape : shapes) own_group &= shape.ToGroup(group);
  bits = (bits & ~0070u) | own_group << 3;

  Access access;
  bool readable = kept.readable;
  for (const Shape& shape : shapes) readable = readable && shape.readable;
  if (!readable) {
    access.bits = access.bare_bits = bits & ~0077u;
    return access;
  }
  access.bits = access.bare_bits = bits;
  // Named entries: the replaced file's, else every one a source names,
  // each within what may be and what every source grants it.
  Acl result;
  result.user_obj = (bits >> 6) & 7u;
  result.group_obj = own_group;
  result.other = bits & 7u;
  std::map<Key, unsigned> limits;
  if (replaced != nullptr) {
    for (const auto& [key, perm] : kept.acl.named)
      limits[key] = perm & kept.acl.mask;
  } else {
    for (const Shape& shape : shapes)
      for (const auto& entry : shape.acl.named)
        limits[entry.first] = (base >> 3) & 7u;
  }
  for (auto& [key, perm] : limits) {
    for (const Shape& shape : shapes) perm &= shape.To(key);
    // A new list drops what grants nothing; a replaced file's list keeps
    // every entry it had.
    if (perm != 0 || replaced != nullptr) result.named[key] = perm;
  }
  if (result.named.empty()) return access;
  result.mask = own_group;
  for (const auto& [key, perm] : result.named) result.mask |= perm;
  access.acl = Encode(result);
  access.bits = (bits & ~0070u) | result.mask << 3;
  return access;
}

Access AccessOfAttributes(unsigned base, const AccessSource* replaced,
                          const std::vector<AccessSource>& sources) {
  Access access;
  access.bits = access.bare_bits =
      replaced != nullptr ? replaced->status.permissions : base;
  std::string list = replaced != nullptr ? replaced->acl : std::string();
  for (const AccessSource& source : sources) {
    if (source.acl.empty()) continue;
    if (list.empty()) list = source.acl;
    else if (source.acl != list) access.owner_only = true;
  }
  if (!access.owner_only) access.acl = list;
  return access;
}

