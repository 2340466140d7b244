// recfs: a recording disk for the power-cut test. A FUSE file system of
// three files:
//   disk  the disk image, held in a backing file; a loop device goes on it
//   out   where the tool's standard output goes
//   ctl   commands from the driver: "mark", "exit N", any other note
// Once "mark" has come, every write to disk (offset, length, bytes), every
// range zeroed or punched, every fsync of disk, every write to out and
// every note goes, in the order they come, into the log; at the mark the
// backing file is copied, holes kept, to the base image the log starts
// from. It runs single-threaded, so the log's order is the order in which
// the kernel's requests were answered.
//
//   recfs BACKING BASE LOG MOUNTPOINT [fuse options]
//
// Log records: one byte of type, the offset and the length as 8 bytes
// each, little-endian, then `length` bytes for the types that carry them.
//   'W' disk write (bytes)   'Z' disk range zeroed   'F' fsync of disk
//   'O' standard output (bytes)   'C' note from ctl (bytes)
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_backing = -1;
static const char* g_base_path;
static FILE* g_log;
static int g_marked;
static off_t g_out_size;
static uint64_t g_records;

static void Put64(unsigned char* at, uint64_t v) {
  for (int i = 0; i < 8; i++) at[i] = (unsigned char)(v >> (8 * i));
}

// Every record goes to the log's file at once: the driver reads the log
// only after the file system is gone, but a record must never be lost to
// a crash of this program's own buffers.
static int Record(char type, uint64_t offset, uint64_t length,
                  const void* bytes) {
  if (!g_marked) return 0;
  unsigned char head[17];
  head[0] = (unsigned char)type;
  Put64(head + 1, offset);
  Put64(head + 9, length);
  if (fwrite(head, 1, sizeof head, g_log) != sizeof head) return -EIO;
  if (bytes != NULL && length > 0 &&
      fwrite(bytes, 1, (size_t)length, g_log) != (size_t)length)
    return -EIO;
  if (fflush(g_log) != 0) return -EIO;
  g_records++;
  return 0;
}

// The backing file as it stands, holes kept, to the base image.
static int CopyBase(void) {
  int to = open(g_base_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (to < 0) return -errno;
  off_t size = lseek(g_backing, 0, SEEK_END);
  int e = ftruncate(to, size) == 0 ? 0 : -errno;
  off_t at = 0;
  while (e == 0 && at < size) {
    off_t data = lseek(g_backing, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    off_t hole = lseek(g_backing, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    off_t from = data, dest = data;
    while (e == 0 && from < hole) {
      ssize_t n = copy_file_range(g_backing, &from, to, &dest,
                                  (size_t)(hole - from), 0);
      if (n <= 0) e = n < 0 ? -errno : -EIO;
    }
    at = hole;
  }
  if (e == 0 && fsync(to) != 0) e = -errno;
  close(to);
  return e;
}

static int Which(const char* path) {
  if (strcmp(path, "/disk") == 0) return 1;
  if (strcmp(path, "/out") == 0) return 2;
  if (strcmp(path, "/ctl") == 0) return 3;
  return 0;
}

static int GetAttr(const char* path, struct stat* st,
                   struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  switch (Which(path)) {
    case 1:
      st->st_mode = S_IFREG | 0600;
      st->st_size = lseek(g_backing, 0, SEEK_END);
      break;
    case 2:
      st->st_mode = S_IFREG | 0666;
      st->st_size = g_out_size;
      break;
    case 3:
      st->st_mode = S_IFREG | 0200;
      break;
    default:
      return -ENOENT;
  }
  st->st_nlink = 1;
  st->st_blksize = 4096;
  return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill,
                   off_t offset, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  const char* names[] = {".", "..", "disk", "out", "ctl"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
    fill(buf, names[i], NULL, 0, 0);
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  int which = Which(path);
  if (which == 0) return -ENOENT;
  // Standard output and the notes are never cached: each write comes
  // here as it is made, in its place among the disk's.
  if (which != 1) fi->direct_io = 1;
  return 0;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)fi;
  (void)size;
  int which = Which(path);
  if (which == 0) return -ENOENT;
  return which == 1 ? -EPERM : 0;
}

static int Read(const char* path, char* buf, size_t n, off_t offset,
                struct fuse_file_info* fi) {
  (void)fi;
  if (Which(path) != 1) return 0;
  ssize_t got = pread(g_backing, buf, n, offset);
  return got < 0 ? -errno : (int)got;
}

static int Note(const char* buf, size_t n) {
  char text[64];
  size_t len = n < sizeof text - 1 ? n : sizeof text - 1;
  memcpy(text, buf, len);
  text[len] = '\0';
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' '))
    text[--len] = '\0';
  if (strcmp(text, "mark") == 0) {
    if (g_marked) return -EINVAL;
    int e = CopyBase();
    if (e != 0) return e;
    g_marked = 1;
    return (int)n;
  }
  int e = Record('C', 0, len, text);
  return e != 0 ? e : (int)n;
}

static int Write(const char* path, const char* buf, size_t n, off_t offset,
                 struct fuse_file_info* fi) {
  (void)fi;
  switch (Which(path)) {
    case 1: {
      ssize_t put = pwrite(g_backing, buf, n, offset);
      if (put < 0) return -errno;
      int e = Record('W', (uint64_t)offset, (uint64_t)put, buf);
      return e != 0 ? e : (int)put;
    }
    case 2: {
      int e = Record('O', (uint64_t)g_out_size, n, buf);
      if (e != 0) return e;
      g_out_size += (off_t)n;
      return (int)n;
    }
    case 3:
      return Note(buf, n);
    default:
      return -ENOENT;
  }
}

static int Fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)datasync;
  (void)fi;
  if (Which(path) != 1) return 0;
  return Record('F', 0, 0, NULL);
}

// The loop driver hands discards and zeroed ranges on as fallocate calls:
// both leave zeros, and are logged as such.
static int Fallocate(const char* path, int mode, off_t offset, off_t length,
                     struct fuse_file_info* fi) {
  (void)fi;
  if (Which(path) != 1) return -EOPNOTSUPP;
  if (!(mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)))
    return -EOPNOTSUPP;
  if (fallocate(g_backing, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                length) != 0)
    return -errno;
  return Record('Z', (uint64_t)offset, (uint64_t)length, NULL);
}

static void Destroy(void* data) {
  (void)data;
  if (g_log != NULL) fclose(g_log);
  fprintf(stderr, "recfs: %llu records\n", (unsigned long long)g_records);
}

static const struct fuse_operations kOps = {
    .getattr = GetAttr,
    .readdir = ReadDir,
    .open = Open,
    .truncate = Truncate,
    .read = Read,
    .write = Write,
    .fsync = Fsync,
    .fallocate = Fallocate,
    .destroy = Destroy,
};

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: recfs BACKING BASE LOG MOUNTPOINT [fuse options]\n");
    return 2;
  }
  g_backing = open(argv[1], O_RDWR | O_CLOEXEC);
  if (g_backing < 0) {
    perror(argv[1]);
    return 1;
  }
  g_base_path = argv[2];
  g_log = fopen(argv[3], "wbe");
  if (g_log == NULL) {
    perror(argv[3]);
    return 1;
  }
  // Foreground and single-threaded: one request at a time, in order.
  char* args[32];
  int n = 0;
  args[n++] = argv[0];
  args[n++] = "-f";
  args[n++] = "-s";
  for (int i = 5; i < argc && n < 30; i++) args[n++] = argv[i];
  args[n++] = argv[4];
  return fuse_main(n, args, &kOps, NULL);
}
