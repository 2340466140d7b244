// The list of files that a stop removes, on a POSIX host: a stop removes
// what stands on it and nothing else, each file once, whether its name is
// relative to a folder's descriptor or stands as it is; entries come and
// go many times over in one split, and a folder let go takes its own
// entries with it.
#include "host/stops.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// A scratch folder held by its descriptor, and every entry a test puts on
// the list dropped at its end: the list is the whole process's, and a
// stop in a later test must not find them.
struct StopsTest : ::testing::Test {
  void SetUp() override {
    dir = open(scratch.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
  }
  void TearDown() override {
    for (int entry : entries) HostStopDrop(entry);
    if (dir >= 0) close(dir);
  }
  // `name` on the list, relative to the folder, or as it stands for
  // AT_FDCWD.
  int Add(int at, const std::string& name) {
    int entry = HostStopAdd(at, name);
    if (entry != 0) entries.push_back(entry);
    return entry;
  }
  void Lay(const std::string& name) { WriteFile(scratch.Path(name), "x"); }

  Scratch scratch;
  int dir = -1;
  std::vector<int> entries;
};

TEST_F(StopsTest, AStopRemovesWhatIsOnTheListOnceAndNothingElse) {
  const std::string whole = scratch.Path(".B.MAC.000002~");
  const std::string far = scratch.Path(std::string(200, 'L'));
  struct Case {
    const char* what;
    int at;  // 0: relative to the folder; 1: as it stands
    std::string name;
    bool dropped;  // placed before the stop
  };
  const std::vector<Case> cases = {
      {"a split's temporary name", 0, ".A.MAC.000001~", false},
      {"a merge's, beside its target", 1, whole, false},
      {"a name longer than a short entry holds", 1, far, false},
      {"a file that took its name", 0, ".C.MAC.000003~", true},
  };
  for (const Case& c : cases) {
    Lay(c.at == 0 ? c.name : c.name.substr(scratch.dir.size() + 1));
    int entry = Add(c.at == 0 ? dir : AT_FDCWD, c.name);
    ASSERT_NE(entry, 0) << c.what;
    if (c.dropped) HostStopDrop(entry);
  }
  Lay("KEPT.MAC");
  HostStopRemoveAll();
  for (const Case& c : cases) {
    std::string path = c.at == 0 ? scratch.Path(c.name) : c.name;
    EXPECT_EQ(Exists(path), c.dropped) << c.what;
  }
  EXPECT_TRUE(Exists(scratch.Path("KEPT.MAC")));
  // Another file under a removed name since is no longer the stop's.
  Lay(".A.MAC.000001~");
  HostStopRemoveAll();
  EXPECT_TRUE(Exists(scratch.Path(".A.MAC.000001~")));
}

TEST_F(StopsTest, EntriesComeBackForNewNamesAndRemoveOnlyThose) {
  // Many times the entries there are, as a long split takes them: none
  // runs out, and an entry given again names its new file alone.
  for (int i = 0; i < 3 * 3 * 2048; i++) {
    int entry = HostStopAdd(dir, ".OLD" + std::to_string(i) + "~");
    ASSERT_NE(entry, 0) << i;
    HostStopDrop(entry);
  }
  Lay(".OLD7~");
  Lay(".NEW.MAC.00000a~");
  ASSERT_NE(Add(dir, ".NEW.MAC.00000a~"), 0);
  HostStopRemoveAll();
  EXPECT_TRUE(Exists(scratch.Path(".OLD7~")));
  EXPECT_FALSE(Exists(scratch.Path(".NEW.MAC.00000a~")));
}

TEST_F(StopsTest, AFolderLetGoTakesItsEntriesAndLeavesTheOthers) {
  const std::string beside = scratch.Path(".LIB.MLB.00000b~");
  Lay(".A.MAC.00000c~");
  Lay(".LIB.MLB.00000b~");
  ASSERT_NE(Add(dir, ".A.MAC.00000c~"), 0);
  ASSERT_NE(Add(AT_FDCWD, beside), 0);
  HostStopDropIn(dir);
  HostStopRemoveAll();
  EXPECT_TRUE(Exists(scratch.Path(".A.MAC.00000c~")));
  EXPECT_FALSE(Exists(beside));
}

TEST_F(StopsTest, ANameTooLongToHoldIsRefused) {
  EXPECT_EQ(HostStopAdd(AT_FDCWD, scratch.Path(std::string(5000, 'N'))), 0);
}

}  // namespace
