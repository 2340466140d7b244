// What a source lets a file the tool writes grant: its own bits, and to a
// group other than its own only what it grants everyone.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/access.h"

namespace {

TEST(AccessTest, ASourceGrantsAnotherGroupWhatItGrantsEveryone) {
  struct Case {
    unsigned bits;          // the file's, before this source
    unsigned source_bits;
    uint32_t source_group;
    uint32_t group;         // the file's
    unsigned want;
  };
  const Case cases[] = {
      // Of the file's group: the source's bits, and nothing more.
      {0664, 0640, 6, 6, 0640},
      {0644, 0600, 6, 6, 0600},
      {0600, 0666, 6, 6, 0600},
      // Of another group: its group reads as everyone does.
      {0664, 0640, 6, 100, 0600},
      {0664, 0644, 6, 100, 0644},
      {0666, 0662, 6, 100, 0622},
      {0660, 0666, 6, 100, 0660},
      {0777, 0751, 6, 100, 0711},
      // Others, and the owner, are as before either way.
      {0606, 0604, 6, 100, 0604},
      {0700, 0400, 6, 100, 0400},
  };
  for (const Case& c : cases) {
    char title[96];
    snprintf(title, sizeof title, "%03o from %03o of group %u, file of group %u",
             c.bits, c.source_bits, c.source_group, c.group);
    SCOPED_TRACE(title);
    HostStatus source;
    source.permissions = c.source_bits;
    source.group = c.source_group;
    EXPECT_EQ(GrantedBy(c.bits, source, c.group), c.want);
  }
}

}  // namespace
