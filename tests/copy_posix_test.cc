// Bulk copies between files: every byte arrives once and in order, both
// positions end just past the copied bytes, whatever the offsets of the
// two files within a page, and a failure still tells a read from a write.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness.h"
#include "host/calls.h"
#include "support/failure.h"
#include "support/fileops.h"

namespace {

// Longer than many steps of a kernel copy and than one stretch of early
// writeback, and no multiple of a page.
constexpr size_t kDataSize = (9 << 20) + 123;

std::string Data(size_t n) {
  std::string out(n, '\0');
  uint32_t state = 7;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return out;
}

enum Result { kFine = 0, kWrongSide = 1, kWrongPosition = 2, kNoFailure = 3 };

// No output of these tests comes near this size; a copy that never ends
// meets it as a failed write instead of filling the disk.
constexpr rlim_t kRunawayLimit = 64 << 20;

// Runs `copy` in a child, on `in` opened at `in_start` and `out` opened at
// the end of what it holds, then writes "END" to `out`. The child tells
// whether `copy` gave `side`, recorded a failure exactly when it should,
// and left the input at `in_end`. Files can grow up to `size_limit` bytes.
Result RunCopy(const std::string& in_path, int64_t in_start,
               const std::string& out_path, CopySide side, int64_t in_end,
               const std::function<CopySide(File&, File&)>& copy,
               rlim_t size_limit = kRunawayLimit) {
  pid_t pid = fork();
  if (pid == 0) {
    File in, out;
    OpenExisting(in, in_path);
    OpenExisting(out, out_path);
    Seek(in, in_start);
    Seek(out, Size(out));
    if (FailureRecorded()) _exit(99);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {size_limit, size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    CopySide got = copy(in, out);
    if (got != side) _exit(kWrongSide);
    if (FailureRecorded() != (side != CopySide::kNone)) _exit(kNoFailure);
    if (side != CopySide::kNone) _exit(kFine);
    int64_t at = Position(in);
    WriteExact(out, "END", 3);
    Close(out);
    _exit(at == in_end && !FailureRecorded() ? kFine : kWrongPosition);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 99) << "the files could not be set up";
  return static_cast<Result>(WEXITSTATUS(status));
}

// Offsets within a page decide how the host moves the bytes, so the cases
// put the two files at the same offset and at different ones.
struct Offsets {
  const char* why;
  int64_t in_start;
  size_t out_start;
};
const Offsets kOffsets[] = {
    {"both at 0", 0, 0},
    {"both at page starts", 4096, 8192},
    {"one offset within the page in both", 100, 100},
    {"a library's bulk into a file's bulk", 2 + 41 * 1000, 2 + 41 * 37},
    {"one byte into a page against its last byte", 1, 4095},
};

TEST(CopyTest, EveryByteArrivesOnceAndBothPositionsFollow) {
  Scratch s;
  const std::string data = Data(kDataSize);
  WriteFile(s.Path("in"), data);
  for (const Offsets& o : kOffsets) {
    SCOPED_TRACE(o.why);
    const std::string prefix(o.out_start, 'p');
    const int64_t rest = static_cast<int64_t>(kDataSize) - o.in_start;
    // A copy of all but 5,000 bytes, one of all, and a short one.
    const int64_t exact = rest - 5000;
    struct {
      const char* how;
      int64_t length;
      std::function<CopySide(File&, File&)> copy;
    } copies[] = {
        {"exact", exact,
         [&](File& in, File& out) { return CopyExact(in, out, exact); }},
        {"all", rest,
         [&](File& in, File& out) { return CopyExact(in, out, rest); }},
        {"short", 41,
         [](File& in, File& out) { return CopyExact(in, out, 41); }},
    };
    for (const auto& c : copies) {
      SCOPED_TRACE(c.how);
      WriteFile(s.Path("out"), prefix);
      EXPECT_EQ(RunCopy(s.Path("in"), o.in_start, s.Path("out"),
                        CopySide::kNone, o.in_start + c.length, c.copy),
                kFine);
      std::string want = prefix +
                         data.substr(static_cast<size_t>(o.in_start),
                                     static_cast<size_t>(c.length)) +
                         "END";
      EXPECT_TRUE(ReadFile(s.Path("out")) == want) << "bytes differ";
    }
  }
}

// The kernel may move fewer bytes at a call than it was asked for, at any
// call, and a call may fail after others of the same step have moved
// bytes (a disk that fills and frees again). Each kernel call here moves
// at most a few hundred bytes, and in turn every call that writes is cut
// shorter still and the one after it fails: whatever the copy does then,
// the output must hold the input's bytes once each, in order.
struct ShortCalls {
  HostCalls real;
  int writes = 0;  // calls that wrote into the output so far
  int cut_at = 0;  // this one writes a few bytes, the next one fails
};
ShortCalls g_short;

size_t Shorter(size_t n, size_t cap) { return n < cap ? n : cap; }

// Counts a call that writes into the output: gives false where it fails.
bool NextWriteGoesThrough(size_t* n) {
  int call = ++g_short.writes;
  if (call == g_short.cut_at + 1) {
    errno = ENOSPC;
    return false;
  }
  if (call == g_short.cut_at) *n = Shorter(*n, 7);
  return true;
}

ssize_t ShortSplice(int in, off_t* from, int out, off_t* to, size_t n,
                    unsigned flags) {
  if (to == nullptr)  // into the pipe: only short
    return g_short.real.splice(in, from, out, to, Shorter(n, 613), flags);
  n = Shorter(n, 389);
  if (!NextWriteGoesThrough(&n)) return -1;
  return g_short.real.splice(in, from, out, to, n, flags);
}

ssize_t ShortCopyRange(int in, off_t* from, int out, off_t* to, size_t n,
                       unsigned flags) {
  n = Shorter(n, 509);
  if (!NextWriteGoesThrough(&n)) return -1;
  return g_short.real.copy_file_range(in, from, out, to, n, flags);
}

TEST(CopyTest, ShortCallsAndAFailureAfterOneLoseAndRepeatNoByte) {
  Scratch s;
  const std::string data = Data(64 << 10);
  const int64_t length = 20000 + 123;
  WriteFile(s.Path("in"), data);
  // The copy of these bytes makes fewer writing calls than this; the
  // last cuts fall past its end and leave it whole with short calls alone.
  const int kWritingCalls = 64;
  for (const Offsets& o : kOffsets) {
    SCOPED_TRACE(o.why);
    const std::string prefix(o.out_start, 'p');
    for (int cut = 1; cut <= kWritingCalls; cut++) {
      SCOPED_TRACE("write cut short at call " + std::to_string(cut));
      WriteFile(s.Path("out"), prefix);
      EXPECT_EQ(RunCopy(s.Path("in"), o.in_start, s.Path("out"),
                        CopySide::kNone, o.in_start + length,
                        [&](File& in, File& out) {
                          g_short.real = g_host_calls;
                          g_short.cut_at = cut;
                          g_host_calls.splice = ShortSplice;
                          g_host_calls.copy_file_range = ShortCopyRange;
                          return CopyExact(in, out, length);
                        }),
                kFine);
      ASSERT_TRUE(ReadFile(s.Path("out")) ==
                  prefix +
                      data.substr(static_cast<size_t>(o.in_start),
                                  static_cast<size_t>(length)) +
                      "END")
          << "bytes differ";
    }
  }
}

// An input that ends before the bytes asked for is a failed read, and
// what it did hold has been copied.
TEST(CopyTest, AnInputThatEndsTooSoonIsAReadFailure) {
  Scratch s;
  const std::string data = Data(kDataSize);
  WriteFile(s.Path("in"), data);
  for (const Offsets& o : kOffsets) {
    SCOPED_TRACE(o.why);
    const std::string prefix(o.out_start, 'p');
    WriteFile(s.Path("out"), prefix);
    int64_t rest = static_cast<int64_t>(kDataSize) - o.in_start;
    EXPECT_EQ(RunCopy(s.Path("in"), o.in_start, s.Path("out"), CopySide::kRead,
                      0,
                      [&](File& in, File& out) {
                        return CopyExact(in, out, rest + 1000);
                      }),
              kFine);
    EXPECT_TRUE(ReadFile(s.Path("out")) ==
                prefix + data.substr(static_cast<size_t>(o.in_start)))
        << "bytes differ";
  }
}

// An output that cannot grow (a full disk, here a file-size limit) is a
// failed write, and the file holds the right bytes up to where it stopped.
TEST(CopyTest, AnOutputThatCannotGrowIsAWriteFailure) {
  Scratch s;
  const std::string data = Data(kDataSize);
  WriteFile(s.Path("in"), data);
  for (const Offsets& o : kOffsets) {
    SCOPED_TRACE(o.why);
    const std::string prefix(o.out_start, 'p');
    // Past several copy steps and in the middle of a page.
    const size_t limit = o.out_start + (3 << 20) + 777;
    WriteFile(s.Path("out"), prefix);
    int64_t rest = static_cast<int64_t>(kDataSize) - o.in_start;
    EXPECT_EQ(RunCopy(s.Path("in"), o.in_start, s.Path("out"),
                      CopySide::kWrite, 0,
                      [&](File& in, File& out) {
                        return CopyExact(in, out, rest);
                      },
                      limit),
              kFine);
    EXPECT_TRUE(ReadFile(s.Path("out")) ==
                prefix + data.substr(static_cast<size_t>(o.in_start),
                                     limit - o.out_start))
        << "bytes differ";
  }
}

// Two files on different file systems, which the kernel may refuse to
// copy between directly.
TEST(CopyTest, CopiesBetweenFileSystems) {
  Scratch s;
  MemoryScratch shm;
  if (shm.dir.empty()) GTEST_SKIP() << "no /dev/shm";
  const std::string name = shm.Path("in");
  const std::string data = Data(kDataSize);
  WriteFile(name, data);
  for (const Offsets& o : kOffsets) {
    SCOPED_TRACE(o.why);
    const std::string prefix(o.out_start, 'p');
    WriteFile(s.Path("out"), prefix);
    int64_t rest = static_cast<int64_t>(kDataSize) - o.in_start;
    EXPECT_EQ(RunCopy(name, o.in_start, s.Path("out"), CopySide::kNone,
                      o.in_start + rest,
                      [&](File& in, File& out) {
                        return CopyExact(in, out, rest);
                      }),
              kFine);
    EXPECT_TRUE(ReadFile(s.Path("out")) ==
                prefix + data.substr(static_cast<size_t>(o.in_start)) + "END")
        << "bytes differ";
  }
}

}  // namespace
