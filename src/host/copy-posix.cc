// Copies between files inside the kernel, on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"

namespace {

// A kernel copy moves this much at a step. Half a megabyte in flight
// through the pipe is where splicing between unaligned offsets ran
// fastest; much more spilled out of the caches.
constexpr size_t kCopyStep = 512 * 1024;

// Writeback of what a copy has written starts every so many bytes, so
// that the flush before the file is put in place waits only for the last
// stretch instead of for everything at once. Not on btrfs: there each
// early writeback is work of its own that the final flush would have
// done in one go, and a gigabyte merged took a quarter longer with it
// than without; xfs, by contrast, gains a fifth by it.
constexpr off_t kWritebackStep = 8 << 20;

// The writeback step for files on the file system of `st`, 0 for none;
// asked of the file system once for each device.
off_t WritebackStepFor(int fd, const struct stat& st) {
  static dev_t known = 0;
  static off_t step = kWritebackStep;
  if (st.st_dev == known) return step;
  known = st.st_dev;
  step = FileSystemOf(fd) == "btrfs" ? 0 : kWritebackStep;
  return step;
}

// The kernel's own copy between files, page for page: the fastest way
// when both positions stand at the same offset within a page.
ssize_t CopyRange(int in, off_t* from, int out, off_t* to, size_t n) {
  for (;;) {
    ssize_t c = g_host_calls.copy_file_range(in, from, out, to, n, 0);
    if (c >= 0 || errno != EINTR) return c;
  }
}

// Through a pipe: the pages of `in` go in by reference, and are copied
// once, into `out`. Gives the bytes written, even when a call after them
// fails; *error is then set, and *from stands just past the bytes
// written, not past those left in the pipe, which the caller throws away
// with the pipe.
size_t CopyByPipe(int in, off_t* from, int out, off_t* to, size_t n,
                  const int* pipe_ends, int* error) {
  off_t start = *from;
  ssize_t got;
  do got = g_host_calls.splice(in, from, pipe_ends[1], nullptr, n,
                               SPLICE_F_MOVE);
  while (got < 0 && errno == EINTR);
  if (got < 0) *error = HostErrno();
  if (got <= 0) return 0;
  size_t put = 0;
  while (put < static_cast<size_t>(got)) {
    ssize_t w = g_host_calls.splice(pipe_ends[0], nullptr, out, to,
                                    static_cast<size_t>(got) - put,
                                    SPLICE_F_MOVE);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *error = w == 0 ? ENOSPC : HostErrno();
      *from = start + static_cast<off_t>(put);
      break;
    }
    put += static_cast<size_t>(w);
  }
  return put;
}

bool IsRegular(int fd, struct stat* st) {
  return fstat(fd, st) == 0 && S_ISREG(st->st_mode);
}

// Where a copy stands in both files, by explicit offsets: neither file's
// own position moves while it goes.
struct Offsets {
  off_t from = 0;
  off_t to = 0;
};

// Copies up to `n` bytes from `at.from` in `in` to `at.to` in `out`, and
// moves `at` past the bytes that reached `out`; gives their count, and
// sets *error to why it stopped short of `n`, if it did.
size_t CopyAt(int in, int out, Offsets& at, size_t n, off_t writeback_step,
              int* error) {
  long page = sysconf(_SC_PAGESIZE);
  bool by_pipe = page > 0 && (at.from - at.to) % page != 0;
  int pipe_ends[2] = {-1, -1};
  off_t flushed = at.to;
  size_t done = 0;
  while (done < n) {
    size_t want = n - done < kCopyStep ? n - done : kCopyStep;
    if (by_pipe && pipe_ends[0] < 0) {
      if (g_host_calls.pipe2(pipe_ends, O_CLOEXEC) != 0) {
        *error = HostErrno();
        break;
      }
      fcntl(pipe_ends[1], F_SETPIPE_SZ, static_cast<int>(kCopyStep));
    }
    // Every byte a call moved counts, even when a later call of the same
    // step fails: the offsets have moved past them, and whoever goes on
    // from there must not write them again.
    size_t c = 0;
    if (by_pipe) {
      c = CopyByPipe(in, &at.from, out, &at.to, want, pipe_ends, error);
    } else {
      ssize_t r = CopyRange(in, &at.from, out, &at.to, want);
      if (r > 0) c = static_cast<size_t>(r);
      if (r < 0 && done == 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
           errno == EOPNOTSUPP)) {
        // Files the kernel will not copy between directly, such as two
        // on different file systems, may still be spliced.
        by_pipe = true;
        continue;
      }
      if (r < 0) *error = HostErrno();
    }
    done += c;
    if (*error != 0 || c == 0) break;
    if (writeback_step != 0 && at.to - flushed >= writeback_step) {
      g_host_calls.sync_file_range(out, flushed, at.to - flushed,
                                   SYNC_FILE_RANGE_WRITE);
      flushed = at.to;
    }
  }
  if (pipe_ends[0] >= 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  return done;
}

}  // namespace

int HostCopy(int in, int out, size_t n, size_t* moved) {
  *moved = 0;
  struct stat in_st, out_st;
  if (!IsRegular(in, &in_st) || !IsRegular(out, &out_st)) return EINVAL;
  const off_t writeback_step = WritebackStepFor(out, out_st);
  Offsets at = {lseek(in, 0, SEEK_CUR), lseek(out, 0, SEEK_CUR)};
  if (at.from < 0 || at.to < 0) return HostErrno();
  const off_t start = at.to;
  int error = 0;
  size_t done = CopyAt(in, out, at, n, writeback_step, &error);
  // The two positions are set once, to just past the bytes that reached
  // `out`, so that whatever follows starts exactly where the copy
  // stopped. If they cannot both be set, both stay where they were and
  // the copy counts for nothing: whoever goes on starts again from the
  // first byte.
  if (lseek(out, at.to, SEEK_SET) < 0) {
    error = HostErrno();
    done = 0;
  } else if (lseek(in, at.from, SEEK_SET) < 0) {
    error = HostErrno();
    done = 0;
    lseek(out, start, SEEK_SET);
  }
  *moved = done;
  return error;
}
