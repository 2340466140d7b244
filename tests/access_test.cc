// The access of a file the tool writes from sources: who may open it is
// never more than may open every source, and whoever may open every
// source keeps that.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/access.h"

namespace {

// Lists of access in the test's own words, "u:1000:r,g::-,m::r": the
// entries a list holds beside the owner's, its group's and everyone's,
// which come from the bits. Encoded as Linux stores them.
void Put(std::string& bytes, uint32_t v, int n) {
  for (int i = 0; i < n; i++) bytes.push_back(static_cast<char>(v >> (8 * i)));
}

unsigned Perm(const std::string& rwx) {
  unsigned p = 0;
  for (char c : rwx) p |= c == 'r' ? 4u : c == 'w' ? 2u : c == 'x' ? 1u : 0u;
  return p;
}

// `named` as "u:ID:rwx" and "g:ID:rwx" entries, in order, with the bits'
// owner, group (`group_obj`, else the bits' group) and others, and a mask.
std::string ListOf(unsigned bits, const std::string& named, int group_obj = -1) {
  std::string bytes;
  Put(bytes, 2, 4);
  auto entry = [&](uint16_t tag, unsigned perm, uint32_t id) {
    Put(bytes, tag, 2);
    Put(bytes, perm, 2);
    Put(bytes, id, 4);
  };
  std::vector<std::string> users, groups;
  for (size_t at = 0; at < named.size();) {
    size_t end = named.find(',', at);
    if (end == std::string::npos) end = named.size();
    std::string e = named.substr(at, end - at);
    (e[0] == 'u' ? users : groups).push_back(e);
    at = end + 1;
  }
  auto named_entry = [&](uint16_t tag, const std::string& e) {
    size_t colon = e.find(':', 2);
    entry(tag, Perm(e.substr(colon + 1)),
          static_cast<uint32_t>(std::stoul(e.substr(2, colon - 2))));
  };
  entry(0x01, (bits >> 6) & 7, 0xFFFFFFFF);
  for (const std::string& u : users) named_entry(0x02, u);
  entry(0x04, group_obj >= 0 ? static_cast<unsigned>(group_obj) : (bits >> 3) & 7,
        0xFFFFFFFF);
  for (const std::string& g : groups) named_entry(0x08, g);
  entry(0x10, (bits >> 3) & 7, 0xFFFFFFFF);  // the mask is the bits' group
  entry(0x20, bits & 7, 0xFFFFFFFF);
  return bytes;
}

AccessSource Source(unsigned bits, uint32_t owner, uint32_t group,
                    std::string acl = "") {
  AccessSource s;
  s.status.exists = true;
  s.status.permissions = bits;
  s.status.owner = owner;
  s.status.group = group;
  s.acl = std::move(acl);
  return s;
}

constexpr uint32_t kMe = 1000, kDaemon = 1, kDisk = 6, kUsers = 100;

TEST(AccessTest, NoOneGainsAccessThatASourceDenies) {
  struct Case {
    const char* title;
    unsigned base;  // what the umask allows a new file
    uint32_t group;
    bool replacing;  // the first source is the replaced file, not a source
    std::vector<AccessSource> files;
    unsigned bits;
    std::string acl;  // "" for none
    unsigned bare_bits;
  };
  const Case cases[] = {
      {"new, one group: the AND of the bits", 0644, kDisk, false,
       {Source(0640, kMe, kDisk), Source(0664, kMe, kDisk)}, 0640, "", 0640},
      {"new, umask 077", 0600, kDisk, false, {Source(0644, kMe, kDisk)}, 0600,
       "", 0600},
      {"replacing a file of another group: its group reads as everyone",
       0644, kUsers, true,
       {Source(0664, kMe, kUsers), Source(0640, kMe, kDisk)}, 0600, "", 0600},
      {"... and the input grants everyone", 0644, kUsers, true,
       {Source(0664, kMe, kUsers), Source(0644, kMe, kDisk)}, 0644, "", 0644},
      {"a split file of another group than its library", 0640, kMe, false,
       {Source(0640, kMe, kDisk)}, 0600, "", 0600},
      {"replacing a listed input: its entry keeps what every input grants",
       0644, kMe, true,
       {Source(0640, kMe, kMe, ListOf(0640, "u:1:r", 0)),
        Source(0640, kMe, kMe, ListOf(0640, "u:1:r", 0)),
        Source(0644, kMe, kMe)},
       0640, ListOf(0640, "u:1:r", 0), 0600},
      {"replacing a listed input: an input that denies the entry", 0644, kMe,
       true,
       {Source(0640, kMe, kMe, ListOf(0640, "u:1:r", 0)),
        Source(0640, kMe, kMe, ListOf(0640, "u:1:r", 0)),
        Source(0600, kMe, kMe)},
       0600, ListOf(0600, "u:1:-", 0), 0600},
      {"new, one input listed, the other private: no entry", 0644, kMe, false,
       {Source(0640, kMe, kMe, ListOf(0640, "u:1:r", 0)), Source(0600, kMe, kMe)},
       0600, "", 0600},
      {"new, one input listed, the other read by all: the entry", 0644, kMe,
       false,
       {Source(0640, kMe, kMe, ListOf(0640, "u:1:r", 0)), Source(0644, kMe, kMe)},
       0640, ListOf(0640, "u:1:r", 0), 0600},
      {"new, entries of two inputs: each within what the other grants", 0664,
       kMe, false,
       {Source(0660, kMe, kMe, ListOf(0660, "u:1:rw,g:6:r", 6)),
        Source(0664, kMe, kMe, ListOf(0664, "u:1:r", 6))},
       0660, ListOf(0660, "u:1:r,g:6:r", 6), 0660},
      {"a named user who owns the other input", 0644, kMe, false,
       {Source(0640, kMe, kMe, ListOf(0640, "u:1:r", 0)),
        Source(0600, kDaemon, kMe)},
       0640, ListOf(0640, "u:1:r", 0), 0600},
      {"a list that cannot be read: the owner's alone", 0644, kMe, false,
       {Source(0644, kMe, kMe, "junk"), Source(0644, kMe, kMe)}, 0600, "",
       0600},
  };
  if (!kHostPermissionBits) GTEST_SKIP() << "no permission bits here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<AccessSource> sources = c.files;
    const AccessSource* replaced = nullptr;
    AccessSource kept;
    if (c.replacing) {
      kept = sources.front();
      sources.erase(sources.begin());
      replaced = &kept;
    }
    Access got = AccessFor(c.base, c.group, replaced, sources);
    char text[64];
    snprintf(text, sizeof text, "%o / %o", got.bits, got.bare_bits);
    EXPECT_EQ(got.bits, c.bits) << text;
    EXPECT_EQ(got.bare_bits, c.bare_bits) << text;
    EXPECT_TRUE(got.acl == c.acl) << "the list differs";
  }
}

// Where the bits are attributes (Windows: hidden, system and the like),
// they grant nothing: a library keeps those of the file it replaces,
// whatever its inputs have, and a new one has none. Lists of a file's own
// are handed on where they agree; where they differ, the file is its
// owner's alone; a list only handed on by a folder says nothing.
TEST(AccessTest, AttributesStayAndListsOfTheirOwnMustAgree) {
  const std::string mine = "D:P(A;;FA;;;S-1-5-21-1)";
  const std::string wider = "D:P(A;;FA;;;S-1-5-21-1)(A;;FR;;;WD)";
  struct Case {
    const char* title;
    bool replacing;
    std::vector<AccessSource> files;
    unsigned bits;
    std::string acl;
    bool owner_only;
  };
  const Case cases[] = {
      {"replaced: its attributes and its list", true,
       {Source(0x26, 0, 0, mine), Source(0x20, 0, 0)}, 0x26, mine, false},
      {"replaced, an input of the same list", true,
       {Source(0x06, 0, 0, wider), Source(0x20, 0, 0, wider)}, 0x06, wider,
       false},
      {"replaced, an input of another list", true,
       {Source(0x06, 0, 0, wider), Source(0x20, 0, 0, mine)}, 0x06, "", true},
      {"new: no attributes, the inputs' one list", false,
       {Source(0x26, 0, 0, mine), Source(0x20, 0, 0, mine)}, 0, mine, false},
      {"new, lists that differ", false,
       {Source(0, 0, 0, mine), Source(0, 0, 0, wider)}, 0, "", true},
      {"new, lists only handed on", false,
       {Source(0x20, 0, 0), Source(0x20, 0, 0)}, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<AccessSource> sources = c.files;
    AccessSource kept;
    if (c.replacing) {
      kept = sources.front();
      sources.erase(sources.begin());
    }
    Access got = AccessOfAttributes(0, c.replacing ? &kept : nullptr, sources);
    EXPECT_EQ(got.bits, c.bits);
    EXPECT_EQ(got.acl, c.acl);
    EXPECT_EQ(got.owner_only, c.owner_only);
  }
}

}  // namespace
