// The checked file operations over the host: what each records, how names
// are found whatever their case, and how finished files are put in place.
#include "support/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "host/calls.h"
#include "host/posix.h"
#include "support/failure.h"

namespace {

enum Outcome { kClean = 0, kRecorded = 1, kWrongResult = 2, kCrashed = 3 };

// Runs `body` in a child, so that a failure it records dies with it, and
// tells whether it recorded one. `body` answers whether its results (not
// the status) were right.
Outcome RunOps(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    bool right = body();
    _exit(!right ? kWrongResult : FailureRecorded() ? kRecorded : kClean);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > kWrongResult) return kCrashed;
  return static_cast<Outcome>(WEXITSTATUS(status));
}

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(FileopsTest, ReadsAndWritesRecordOnlyRealFailures) {
  Scratch s;
  std::string one = s.Path("ONE.MAC");
  WriteFile(one, "x");
  auto opened = [&](File& f) {
    OpenExisting(f, one);
    return !FailureRecorded();
  };
  struct {
    const char* why;
    std::function<bool(File&)> ops;
    Outcome outcome;
  } cases[] = {
      {"reading up to the end, then at the end",
       [](File& f) {
         unsigned char b[8];
         return ReadUpTo(f, b, 8) == 1 && b[0] == 'x' && ReadUpTo(f, b, 8) == 0;
       },
       kClean},
      {"two bytes asked of a one-byte file",
       [](File& f) {
         unsigned char b[2];
         ReadExact(f, b, 2);
         return true;
       },
       kRecorded},
      {"a write of nothing",
       [](File& f) {
         Seek(f, 1);
         WriteExact(f, "", 0);
         Seek(f, 0);
         WriteExact(f, "", 0);
         return Position(f) == 0 && Size(f) == 1;
       },
       kClean},
      {"size leaves the position alone",
       [](File& f) {
         unsigned char b[1];
         ReadExact(f, b, 1);
         return Size(f) == 1 && Position(f) == 1;
       },
       kClean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(RunOps([&] {
                File f;
                return opened(f) && c.ops(f);
              }),
              c.outcome);
    EXPECT_EQ(ReadFile(one), "x");
  }
}

TEST(FileopsTest, EveryOperationOnAFileNotOpenRecordsAFailure) {
  unsigned char b[4] = {};
  const std::pair<const char*, std::function<void(File&)>> ops[] = {
      {"ReadExact", [&](File& f) { ReadExact(f, b, 1); }},
      {"ReadUpTo", [&](File& f) { ReadUpTo(f, b, 1); }},
      {"WriteExact", [&](File& f) { WriteExact(f, b, 1); }},
      {"WriteExact of nothing", [&](File& f) { WriteExact(f, b, 0); }},
      {"Seek", [](File& f) { Seek(f, 0); }},
      {"Position", [](File& f) { Position(f); }},
      {"Size", [](File& f) { Size(f); }},
      {"Flush", [](File& f) { Flush(f); }},
      {"SetPermissions", [](File& f) { SetPermissions(f, 0600); }},
      {"Close", [](File& f) { Close(f); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunOps([&] {
                File never_opened;
                op(never_opened);
                return true;
              }),
              kRecorded);
  }
}

struct LookupCase {
  std::vector<std::string> entries;  // made in a fresh folder; "d/" a folder
  const char* name;                  // as the tool holds it
  const char* found;                 // the entry opened, or none
};

const LookupCase kLookupCases[] = {
    {{"edit.mac", "EDIT.MAC", "Edit.Mac"}, "EDIT.MAC", "EDIT.MAC"},
    {{"edit.mac", "EDIT.MAC", "Edit.Mac"}, "Edit.Mac", "Edit.Mac"},
    {{"a.mac"}, "A.MAC", "a.mac"},
    {{"x.mac", "X.Mac"}, "X.MAC", nullptr},
    {{"sub/FILE.MAC"}, "Sub\\File.mac", "sub/FILE.MAC"},
    {{"sub/FILE.MAC"}, "SUB/file.mac", "sub/FILE.MAC"},
    {{"one/Two/three.mac"}, "ONE\\TWO\\THREE.MAC", "one/Two/three.mac"},
    {{"sub/a.mac", "SUB/a.mac"}, "Sub\\A.MAC", nullptr},
    {{"sub/a.mac", "SUB/b.mac"}, "SUB\\B.MAC", "SUB/b.mac"},
    {{"sub/a.mac"}, "SUB\\..\\SUB\\.\\A.MAC", "sub/a.mac"},
    {{"sub/a.mac"}, "NONE\\A.MAC", nullptr},
    {{"a.mac"}, "A.MAC\\", nullptr},
    {{"d.mac/"}, "D.MAC", nullptr},
};

// Every file holds its own name, so the bytes read tell which was opened.
TEST(FileopsTest, FindsNamesWhateverTheirCase) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    for (const std::string& entry : c.entries) {
      for (size_t at = entry.find('/'); at != std::string::npos;
           at = entry.find('/', at + 1))
        mkdir(s.Path(entry.substr(0, at)).c_str(), 0755);
      if (entry.back() != '/') WriteFile(s.Path(entry), entry);
    }
    std::string name = Backslashed(s.dir) + "\\" + c.name;
    File f;
    bool opened = ProbeOpen(f, name);
    EXPECT_EQ(f.name, name);
    EXPECT_FALSE(FailureRecorded());
    if (c.found == nullptr) {
      EXPECT_FALSE(opened);
      EXPECT_FALSE(IsOpen(f));
      EXPECT_EQ(RunOps([&] {
                  File g;
                  OpenExisting(g, name);
                  return !IsOpen(g);
                }),
                kRecorded);
      continue;
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::filesystem::path(f.path).lexically_normal(),
              s.Path(c.found));
    char bytes[64];
    size_t n = ReadUpTo(f, bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, n), c.found);
    Close(f);
    EXPECT_FALSE(FailureRecorded());
  }
}

// A new file goes into the folder that was found, under the name as the
// tool holds it.
TEST(FileopsTest, NewNamesLandInTheFolderFound) {
  Scratch s;
  mkdir(s.Path("sub").c_str(), 0755);
  Destination d = FindDestination(s.dir + "\\SUB\\NEW.MAC");
  EXPECT_EQ(d.lookup, HostLookup::kAbsent);
  EXPECT_EQ(d.path, s.Path("sub/NEW.MAC"));
  EXPECT_FALSE(d.now.exists);
}

// No write bit means read-only, whoever asks: root opens such a file for
// writing as easily as any other, and the tool must not.
TEST(FileopsTest, ReadOnlyFilesCannotBeOpened) {
  struct {
    mode_t mode;
    bool opens;
  } cases[] = {{0444, false}, {0400, false}, {0000, false},
               {0644, true},  {0600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Scratch s;
    std::string path = s.Path("R.MAC");
    WriteFile(path, "kept");
    chmod(path.c_str(), c.mode);
    EXPECT_EQ(RunOps([&] {
                File f;
                OpenExisting(f, path);
                return IsOpen(f) == c.opens;
              }),
              c.opens ? kClean : kRecorded);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Only root may read a file of mode 0; anyone else reads it back once
    // the owner's bits are lent to the check.
    ASSERT_EQ(chmod(path.c_str(), c.mode | 0600), 0);
    EXPECT_EQ(ReadFile(path), "kept");
  }
}

// A finished temporary file holding "new", closed, ready to be placed.
bool MadeTemp(File& f, const std::string& beside) {
  CreateTemp(f, beside, "X.MCC");
  WriteExact(f, "new", 3);
  Close(f);
  return !FailureRecorded();
}

TEST(FileopsTest, PlaceNewNeverTakesAnExistingName) {
  Scratch s;
  std::string target = s.Path("X.MAC");
  EXPECT_EQ(RunOps([&] {
              File f;
              if (!MadeTemp(f, target)) return false;
              PlaceNew(f, target);
              return f.path == target;
            }),
            kClean);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ListDir(s.dir), std::vector<std::string>{"X.MAC"});

  WriteFile(target, "old");
  EXPECT_EQ(RunOps([&] {
              File f;
              if (!MadeTemp(f, target)) return false;
              PlaceNew(f, target);
              return f.path != target;
            }),
            kRecorded);
  EXPECT_EQ(ReadFile(target), "old");
}

// The old file stays whole under its name until the new one takes it:
// a reader that had it open still reads it all, and no name is left over.
TEST(FileopsTest, ReplaceTakesTheNameInOneStep) {
  Scratch s;
  std::string target = s.Path("X.MAC");
  WriteFile(target, "old file");
  int reader = open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(RunOps([&] {
              File f;
              if (!MadeTemp(f, target)) return false;
              Replace(f, target);
              return f.path == target;
            }),
            kClean);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ListDir(s.dir), std::vector<std::string>{"X.MAC"});
  char old[16];
  EXPECT_EQ(read(reader, old, sizeof old), 8);
  EXPECT_EQ(std::string(old, 8), "old file");
  close(reader);
}

// On a file system with neither a rename that refuses to replace nor hard
// links (FAT), a file takes its name by a plain rename after a look that
// finds the name free: a name taken before the look, even one taken after
// the other two ways were refused, is never replaced.
struct NoLinks {
  HostCalls real;
  const char* appears = nullptr;  // made as the link is refused
};
NoLinks g_no_links;

int RefusingRename(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return g_no_links.real.renameat2(from_dir, from, to_dir, to, flags);
}

int RefusingLink(int, const char*, int, const char*, int) {
  if (g_no_links.appears != nullptr) WriteFile(g_no_links.appears, "theirs");
  errno = EPERM;
  return -1;
}

TEST(FileOpsTest, WithoutLinksANameTakenIsNeverReplaced) {
  struct Case {
    const char* title;
    bool there_before;
    bool appears_meanwhile;
  };
  const Case cases[] = {{"a free name", false, false},
                        {"a name taken before", true, false},
                        {"a name taken as the link is refused", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch s;
    const std::string from = s.Path("new"), to = s.Path("NAME");
    WriteFile(from, "ours");
    if (c.there_before) WriteFile(to, "theirs");
    g_no_links.real = g_host_calls;
    g_no_links.appears = c.appears_meanwhile ? to.c_str() : nullptr;
    g_host_calls.renameat2 = RefusingRename;
    g_host_calls.linkat = RefusingLink;
    int e = HostRenameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    g_host_calls = g_no_links.real;
    const bool taken = c.there_before || c.appears_meanwhile;
    EXPECT_EQ(e, taken ? EEXIST : 0);
    EXPECT_EQ(ReadFile(to), taken ? "theirs" : "ours");
    EXPECT_EQ(Exists(from), taken);
  }
}

}  // namespace
