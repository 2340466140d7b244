// crashcheck: builds disks that a power cut could have left, from the log
// that recfs recorded while the tool ran, recovers each as a boot would,
// and checks what stands in the tool's folder against what the run had
// reported by then.
//
//   crashcheck --dir DIR --fs ext4|xfs|btrfs --label TEXT [--jobs N]
//              [--samples N] [--torn N] [--seed N] [--show N]
//              [--scratch DIR] [--expect FILE] [--final FILE]
//
// DIR holds the log and the base image that recfs wrote, and the folder's
// files as they stood before the run (before/) and after a clean run of it
// (after/); --expect names what the clean run printed, and --final the
// disk as it stood at the end, which the base and every write of the log
// must give, or the log misses something.
//
// The disk holds what reached it by a flush; the writes between two
// flushes (an epoch) may reach it in any order and any part. So for each
// epoch: every write of the epochs before it, then each prefix of its own
// writes, and a seeded sample of other subsets of them, --samples of
// whole writes and --torn of writes torn into 4 KiB pieces; and at last
// every write. Each state is recovered on a loop device of its own, in
// --jobs processes at once.
//
// A state stands for a power cut at the latest moment it can: just before
// its epoch's flush was answered. The lines printed and the exit status
// seen by then are what the run had reported.
//  - Always: no file stands partial, a file replaced is the old one or
//    the whole new one, a file kept stands as it was, a file deleted (/D)
//    is gone only while the file made in its place stands whole, and no
//    other name appears but a temporary one (".NAME.xxxxxx~").
//  - "Writing NAME": NAME stands whole.
//  - The empty line that ends a merge or an update, or exit status 0: the
//    folder is as the clean run left it, the files deleted gone.
// Prints a line for each state with a violation (the first --show of
// them), then one line of counts, which it also writes to DIR/result.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Options {
  std::string dir;
  std::string fs;
  std::string label;
  std::string scratch;
  std::string expect;  // what a clean run printed
  std::string final;   // the disk as it stood after the recording
  int jobs = 4;
  int samples = 8;
  int torn = 4;
  uint64_t seed = 1;
  int show = 8;
};

Options g_options;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "crashcheck: %s%s%s\n", what.c_str(),
               errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
  std::exit(2);
}

// ------------------------------------------------------------------ log

struct Record {
  char type = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  const unsigned char* bytes = nullptr;
};

std::vector<Record> g_records;

uint64_t Get64(const unsigned char* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | at[i];
  return v;
}

void ReadLog(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(path);
  struct stat st;
  if (fstat(fd, &st) != 0) Die(path);
  size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) Die(path + " is empty");
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) Die(path);
  close(fd);
  const unsigned char* at = static_cast<const unsigned char*>(map);
  size_t pos = 0;
  while (pos + 17 <= size) {
    Record r;
    r.type = static_cast<char>(at[pos]);
    r.offset = Get64(at + pos + 1);
    r.length = Get64(at + pos + 9);
    pos += 17;
    if (r.type == 'W' || r.type == 'O' || r.type == 'C') {
      if (r.length > size - pos) Die(path + " ends inside a record");
      r.bytes = at + pos;
      pos += r.length;
    }
    g_records.push_back(r);
  }
  if (pos != size) Die(path + " ends inside a record");
}

bool IsWrite(const Record& r) { return r.type == 'W' || r.type == 'Z'; }

// The writes between two flushes, and the record that ends them: the
// flush, or the end of the log for writes that no flush followed.
struct Epoch {
  std::vector<size_t> writes;
  size_t end = 0;
};

std::vector<Epoch> Epochs() {
  std::vector<Epoch> epochs(1);
  for (size_t i = 0; i < g_records.size(); i++) {
    if (IsWrite(g_records[i])) epochs.back().writes.push_back(i);
    if (g_records[i].type == 'F') {
      epochs.back().end = i;
      epochs.emplace_back();
    }
  }
  epochs.back().end = g_records.size();
  return epochs;
}

// What the run had printed, and its exit status (-1 before it ended), by
// the record `end`.
struct Reported {
  std::string out;
  int exit = -1;
};

Reported ReportedBy(size_t end) {
  Reported r;
  for (size_t i = 0; i < end && i < g_records.size(); i++) {
    const Record& rec = g_records[i];
    std::string text(reinterpret_cast<const char*>(rec.bytes),
                     rec.bytes ? rec.length : 0);
    if (rec.type == 'O') r.out += text;
    if (rec.type == 'C' && text.compare(0, 5, "exit ") == 0)
      r.exit = std::atoi(text.c_str() + 5);
  }
  return r;
}

// --------------------------------------------------------------- states

// A part of one write that reached the disk.
struct Piece {
  size_t record = 0;
  uint64_t from = 0;
  uint64_t length = 0;
};

// Every write of the epochs before `epoch`, then `pieces` of its own.
struct State {
  size_t epoch = 0;
  std::vector<Piece> pieces;
  std::string kind;  // how it was chosen, for the messages
  size_t end = 0;    // the record up to which the run's reports count
};

Piece Whole(size_t record) { return {record, 0, g_records[record].length}; }

std::vector<State> MakeStates(const std::vector<Epoch>& epochs) {
  std::vector<State> states;
  std::mt19937_64 random(g_options.seed);
  for (size_t e = 0; e < epochs.size(); e++) {
    const std::vector<size_t>& writes = epochs[e].writes;
    size_t n = writes.size();
    // An epoch without writes leaves the disk as the next one begins, and
    // that one's reports come later: it is checked there.
    if (n == 0) continue;
    std::string where = "epoch " + std::to_string(e + 1) + " of " +
                        std::to_string(epochs.size()) + ", ";
    for (size_t i = 0; i < n; i++) {
      State s{e, {}, where + "prefix " + std::to_string(i) + " of " +
                         std::to_string(n) + " writes", epochs[e].end};
      for (size_t k = 0; k < i; k++) s.pieces.push_back(Whole(writes[k]));
      states.push_back(s);
    }
    // Subsets that no prefix gives: some write missing before one taken.
    std::set<std::vector<bool>> seen;
    for (int t = 0; n >= 2 && t < g_options.samples * 4 &&
                    static_cast<int>(seen.size()) < g_options.samples;
         t++) {
      double p = std::uniform_real_distribution<double>(0.1, 0.9)(random);
      std::vector<bool> take(n);
      for (size_t k = 0; k < n; k++)
        take[k] = std::bernoulli_distribution(p)(random);
      auto first_gap = std::find(take.begin(), take.end(), false);
      if (std::find(first_gap, take.end(), true) == take.end()) continue;
      if (!seen.insert(take).second) continue;
      State s{e, {}, where + "subset " + std::to_string(seen.size()) +
                         " of writes", epochs[e].end};
      for (size_t k = 0; k < n; k++)
        if (take[k]) s.pieces.push_back(Whole(writes[k]));
      states.push_back(s);
    }
    // Writes torn into 4 KiB pieces, where one is longer than a piece.
    std::vector<Piece> parts;
    for (size_t w : writes) {
      const Record& r = g_records[w];
      for (uint64_t at = 0; at < r.length; at += 4096)
        parts.push_back({w, at, std::min<uint64_t>(4096, r.length - at)});
    }
    if (parts.size() == n) continue;
    for (int t = 0; t < g_options.torn; t++) {
      double p = std::uniform_real_distribution<double>(0.1, 0.9)(random);
      State s{e, {}, where + "torn " + std::to_string(t + 1), epochs[e].end};
      for (const Piece& part : parts)
        if (std::bernoulli_distribution(p)(random)) s.pieces.push_back(part);
      states.push_back(s);
    }
  }
  // Every write on the disk, with every line and the exit status seen.
  states.push_back({epochs.size(), {}, "every write", g_records.size()});
  return states;
}

// --------------------------------------------------------------- images

void Apply(int fd, const Piece& piece) {
  const Record& r = g_records[piece.record];
  off_t at = static_cast<off_t>(r.offset + piece.from);
  if (r.type == 'Z') {
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at,
                  static_cast<off_t>(piece.length)) != 0)
      Die("punching a hole");
    return;
  }
  const unsigned char* bytes = r.bytes + piece.from;
  uint64_t left = piece.length;
  while (left > 0) {
    ssize_t put = pwrite(fd, bytes, left, at);
    if (put <= 0) Die("writing an image");
    bytes += put;
    at += put;
    left -= static_cast<uint64_t>(put);
  }
}

// Copies bytes [from, to) of one file into another at the same place:
// in the kernel where both lie on one file system, else through memory.
void CopyRange(int in, int out, off_t from, off_t to) {
  off_t src = from, dest = from;
  while (src < to) {
    ssize_t n = copy_file_range(in, &src, out, &dest,
                                static_cast<size_t>(to - src), 0);
    if (n > 0) continue;
    if (n == 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
                   errno != EOPNOTSUPP))
      Die("copying an image");
    static char buffer[1 << 20];
    while (src < to) {
      size_t want = static_cast<size_t>(std::min<off_t>(to - src, sizeof buffer));
      ssize_t got = pread(in, buffer, want, src);
      if (got <= 0 || pwrite(out, buffer, static_cast<size_t>(got), src) != got)
        Die("copying an image");
      src += got;
    }
  }
}

// Copies an image, holes kept.
void CopyImage(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Die(from);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) Die(to);
  off_t size = lseek(in, 0, SEEK_END);
  if (ftruncate(out, size) != 0) Die(to);
  off_t at = 0;
  while (at < size) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    CopyRange(in, out, data, hole);
    at = hole;
  }
  close(in);
  close(out);
}

// Whether two files hold the same bytes, holes read as zeros.
bool SameBytes(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0 || fb < 0) Die(fa < 0 ? a : b);
  static char xa[1 << 20], xb[1 << 20];
  bool same = true;
  for (;;) {
    ssize_t na = read(fa, xa, sizeof xa), nb = read(fb, xb, sizeof xb);
    if (na < 0 || nb < 0) Die("reading " + a + " and " + b);
    if (na != nb || std::memcmp(xa, xb, static_cast<size_t>(na)) != 0) {
      same = false;
      break;
    }
    if (na == 0) break;
  }
  close(fa);
  close(fb);
  return same;
}

// Runs a command, its output thrown away; its exit status, or -1.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ------------------------------------------------------------ the check

using Files = std::map<std::string, std::string>;

struct Expect {
  Files before;
  Files after;
};

Expect g_expect;

std::string ReadWhole(const std::string& path, bool* ok) {
  std::string bytes;
  *ok = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      close(fd);
      return bytes;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *ok = true;
  return bytes;
}

std::vector<std::string> Names(const std::string& dir, bool* ok) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  *ok = d != nullptr;
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Files ReadFolder(const std::string& dir) {
  Files files;
  bool listed, ok;
  for (const std::string& name : Names(dir, &listed)) {
    files[name] = ReadWhole(dir + "/" + name, &ok);
    if (!ok) Die(dir + "/" + name);
  }
  if (!listed) Die(dir);
  return files;
}

// What stands under a name after the power cut.
enum class Stands { kAbsent, kBefore, kAfter, kOther };

struct Seen {
  std::map<std::string, Stands> names;  // the names the run knows
  std::map<std::string, std::string> other;  // how those differ
  // Every other entry, of the folder or of lost+found, and what it holds.
  std::map<std::string, std::string> strays;
  bool folder = false;
};

bool IsTemp(const std::string& name) {
  return name.size() > 2 && name.front() == '.' && name.back() == '~';
}

// What an entry that no name of the run's answers holds: one of the
// files of the run, whole, or bytes of no file.
std::string Holds(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "something that is not a plain file";
  bool ok;
  std::string bytes = ReadWhole(path, &ok);
  if (!ok) return "a file that cannot be read";
  for (const auto& [name, held] : g_expect.after)
    if (bytes == held) return name + " as after the run";
  for (const auto& [name, held] : g_expect.before)
    if (bytes == held) return name + " as before the run";
  return std::to_string(bytes.size()) + " bytes of no file";
}

Seen Look(const std::string& mount) {
  Seen seen;
  std::string dir = mount + "/t";
  for (const std::string& name : Names(dir, &seen.folder)) {
    std::string path = dir + "/" + name;
    auto before = g_expect.before.find(name);
    auto after = g_expect.after.find(name);
    if (before == g_expect.before.end() && after == g_expect.after.end()) {
      seen.strays[name] = Holds(path);
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      seen.names[name] = Stands::kOther;
      seen.other[name] = "not a plain file";
      continue;
    }
    bool ok;
    std::string bytes = ReadWhole(path, &ok);
    if (ok && after != g_expect.after.end() && bytes == after->second)
      seen.names[name] = Stands::kAfter;
    else if (ok && before != g_expect.before.end() && bytes == before->second)
      seen.names[name] = Stands::kBefore;
    else {
      seen.names[name] = Stands::kOther;
      seen.other[name] = ok ? std::to_string(bytes.size()) + " bytes"
                            : "cannot be read";
    }
  }
  bool ok;
  for (const std::string& name : Names(mount + "/lost+found", &ok))
    seen.strays["lost+found/" + name] = Holds(mount + "/lost+found/" + name);
  return seen;
}

Stands StandsAs(const Seen& seen, const std::string& name) {
  auto at = seen.names.find(name);
  return at == seen.names.end() ? Stands::kAbsent : at->second;
}

std::string Describe(const Seen& seen, const std::string& name) {
  switch (StandsAs(seen, name)) {
    case Stands::kAbsent: return "absent";
    case Stands::kBefore: return "as before the run";
    case Stands::kAfter: return "as after the run";
    case Stands::kOther: break;
  }
  auto at = seen.other.find(name);
  return "partial (" + (at == seen.other.end() ? "" : at->second) + ")";
}

// A violation: its kind, and what was seen.
struct Fault {
  std::string kind;
  std::string text;
};

void CheckDone(const Seen& seen, const std::string& by,
               std::vector<Fault>& faults) {
  for (const auto& [name, bytes] : g_expect.after)
    if (StandsAs(seen, name) != Stands::kAfter)
      faults.push_back({"report", "after " + by + ", " + name + " stands " +
                                      Describe(seen, name)});
  for (const auto& [name, bytes] : g_expect.before)
    if (!g_expect.after.count(name) && StandsAs(seen, name) != Stands::kAbsent)
      faults.push_back({"report", "after " + by + ", " + name +
                                      " (deleted) stands " + Describe(seen, name)});
}

std::vector<Fault> Check(const Seen& seen, const Reported& reported) {
  std::vector<Fault> faults;
  if (!seen.folder) {
    faults.push_back({"lost", "the folder is gone"});
    return faults;
  }
  bool made_whole = true;  // every file the run makes or replaces stands
  for (const auto& [name, bytes] : g_expect.after) {
    auto before = g_expect.before.find(name);
    if (before == g_expect.before.end() || before->second != bytes)
      made_whole = made_whole && StandsAs(seen, name) == Stands::kAfter;
  }
  for (const auto& [name, holds] : seen.strays)
    if (!IsTemp(name)) faults.push_back({"stray", name + " holds " + holds});
  std::set<std::string> all;
  for (const auto& [name, bytes] : g_expect.before) all.insert(name);
  for (const auto& [name, bytes] : g_expect.after) all.insert(name);
  for (const std::string& name : all) {
    bool was = g_expect.before.count(name) > 0;
    bool will = g_expect.after.count(name) > 0;
    Stands stands = StandsAs(seen, name);
    std::string how = Describe(seen, name);
    if (stands == Stands::kOther) {
      faults.push_back({"partial", name + " stands " + how});
    } else if (was && will && g_expect.before.at(name) == g_expect.after.at(name)) {
      if (stands == Stands::kAbsent)
        faults.push_back({"lost", name + " (kept) is " + how});
    } else if (was && will) {
      if (stands == Stands::kAbsent)
        faults.push_back({"lost", name + " (replaced) is neither old nor new: " + how});
    } else if (was && stands == Stands::kAbsent && !made_whole) {
      faults.push_back({"lost", name + " (deleted) is gone while what the "
                                       "run made does not stand whole"});
    }
  }
  // Each line that is out whole, ended by CR LF, reports what it says.
  const std::string& out = reported.out;
  for (size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    std::string line = out.substr(at, end - at);
    if (line.empty()) CheckDone(seen, "its last line", faults);
    if (line.compare(0, 8, "Writing ") != 0) continue;
    std::string name = line.substr(8);
    if (StandsAs(seen, name) != Stands::kAfter)
      faults.push_back({"report", "\"" + line + "\" is out, and " + name +
                                      " stands " + Describe(seen, name)});
  }
  if (reported.exit == 0) CheckDone(seen, "exit status 0", faults);
  // Where a file that is missing stands instead.
  if (!faults.empty())
    for (const auto& [name, holds] : seen.strays)
      if (IsTemp(name)) faults.push_back({"note", name + " holds " + holds});
  return faults;
}

// ---------------------------------------------------------- the workers

// A recovery as a boot would make it: e2fsck for ext4, which replays
// its journal; a mount replays the log of xfs and of btrfs.
std::vector<Fault> Recover(const std::string& image, const std::string& mount,
                           bool* mounted) {
  std::vector<Fault> faults;
  std::string options = "loop";
  if (g_options.fs == "ext4") {
    int e = Run({"e2fsck", "-fy", image});
    if (e < 0 || e >= 4)
      faults.push_back({"recovery", "e2fsck -fy ends with " + std::to_string(e)});
  }
  if (g_options.fs == "xfs") options += ",nouuid";
  *mounted = Run({"mount", "-t", g_options.fs, "-o", options, image, mount}) == 0;
  if (!*mounted) faults.push_back({"recovery", "it does not mount"});
  return faults;
}

void Work(int worker, const std::vector<Epoch>& epochs,
          const std::vector<State>& states, FILE* results) {
  std::string tag = g_options.scratch + "/w" + std::to_string(worker);
  std::string durable = tag + "-durable.img", image = tag + "-state.img";
  std::string mount = tag + "-mnt";
  mkdir(mount.c_str(), 0700);
  CopyImage(g_options.dir + "/base.img", durable);
  int fd = open(durable.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die(durable);
  size_t applied = 0;  // epochs whose writes the durable image holds
  for (size_t i = static_cast<size_t>(worker); i < states.size();
       i += static_cast<size_t>(g_options.jobs)) {
    const State& s = states[i];
    for (; applied < s.epoch && applied < epochs.size(); applied++)
      for (size_t w : epochs[applied].writes) Apply(fd, Whole(w));
    CopyImage(durable, image);
    int state_fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (state_fd < 0) Die(image);
    for (const Piece& piece : s.pieces) Apply(state_fd, piece);
    close(state_fd);
    bool mounted = false;
    std::vector<Fault> faults = Recover(image, mount, &mounted);
    if (mounted) {
      Seen seen = Look(mount);
      if (Run({"umount", mount}) != 0) Die("umount " + mount);
      std::vector<Fault> more = Check(seen, ReportedBy(s.end));
      faults.insert(faults.end(), more.begin(), more.end());
    }
    std::fprintf(results, "%zu %zu\n", i, faults.size());
    for (const Fault& f : faults)
      std::fprintf(results, "%s\t%s\n", f.kind.c_str(), f.text.c_str());
    std::fflush(results);
  }
  close(fd);
  unlink(durable.c_str());
  unlink(image.c_str());
  rmdir(mount.c_str());
}

void Usage() {
  std::fputs(
      "usage: crashcheck --dir DIR --fs ext4|xfs|btrfs --label TEXT "
      "[--jobs N] [--samples N] [--torn N] [--seed N] [--show N] "
      "[--scratch DIR] [--expect FILE] [--final FILE]\n",
      stderr);
  std::exit(2);
}

void ParseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    std::string v = argv[++i];
    if (a == "--dir") g_options.dir = v;
    else if (a == "--fs") g_options.fs = v;
    else if (a == "--label") g_options.label = v;
    else if (a == "--scratch") g_options.scratch = v;
    else if (a == "--expect") g_options.expect = v;
    else if (a == "--final") g_options.final = v;
    else if (a == "--jobs") g_options.jobs = std::max(1, std::atoi(v.c_str()));
    else if (a == "--samples") g_options.samples = std::atoi(v.c_str());
    else if (a == "--torn") g_options.torn = std::atoi(v.c_str());
    else if (a == "--seed") g_options.seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--show") g_options.show = std::atoi(v.c_str());
    else Usage();
  }
  if (g_options.dir.empty() || g_options.fs.empty()) Usage();
  if (g_options.scratch.empty()) g_options.scratch = g_options.dir;
}

}  // namespace

int main(int argc, char** argv) {
  ParseOptions(argc, argv);
  const std::string& dir = g_options.dir;
  ReadLog(dir + "/log");
  g_expect.before = ReadFolder(dir + "/before");
  g_expect.after = ReadFolder(dir + "/after");
  // The recorded run must be the clean run, or what it reports is not
  // what the folder after/ holds.
  if (!g_options.expect.empty()) {
    bool ok;
    std::string clean = ReadWhole(g_options.expect, &ok);
    if (!ok) Die(g_options.expect);
    std::string recorded = ReportedBy(g_records.size()).out;
    if (recorded != clean) {
      errno = 0;
      Die(g_options.label + ": the recorded run printed other lines than "
          "the clean run:\n" + recorded);
    }
  }
  std::vector<Epoch> epochs = Epochs();
  if (!g_options.final.empty()) {
    std::string every = g_options.scratch + "/every-write.img";
    CopyImage(dir + "/base.img", every);
    int fd = open(every.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Die(every);
    for (size_t i = 0; i < g_records.size(); i++)
      if (IsWrite(g_records[i])) Apply(fd, Whole(i));
    close(fd);
    bool same = SameBytes(every, g_options.final);
    unlink(every.c_str());
    if (!same) {
      errno = 0;
      Die(g_options.label + ": the log and the base do not give the disk "
          "as it stood at the end");
    }
  }
  std::vector<State> states = MakeStates(epochs);
  size_t writes = 0;
  for (const Epoch& e : epochs) writes += e.writes.size();

  std::vector<pid_t> children;
  std::vector<std::string> outputs;
  int jobs = std::min<int>(g_options.jobs, static_cast<int>(states.size()));
  g_options.jobs = jobs;
  for (int w = 0; w < jobs; w++) {
    outputs.push_back(g_options.scratch + "/w" + std::to_string(w) + ".results");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
      FILE* results = std::fopen(outputs.back().c_str(), "w");
      if (results == nullptr) Die(outputs.back());
      Work(w, epochs, states, results);
      std::fclose(results);
      std::_Exit(0);
    }
    children.push_back(pid);
  }
  bool workers_ok = true;
  for (pid_t pid : children) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    workers_ok = workers_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!workers_ok) {
    errno = 0;
    Die(g_options.label + ": a worker failed");
  }

  // The states' results, in the order of the states.
  std::map<size_t, std::vector<Fault>> found;
  size_t checked = 0;
  for (const std::string& path : outputs) {
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) Die(path);
    char line[4096];
    std::vector<Fault>* into = nullptr;
    while (std::fgets(line, sizeof line, in) != nullptr) {
      std::string text = line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      size_t tab = text.find('\t');
      if (tab == std::string::npos) {
        size_t index = 0, count = 0;
        if (std::sscanf(text.c_str(), "%zu %zu", &index, &count) != 2)
          Die(path + ": a line that is not a result");
        checked++;
        into = count > 0 ? &found[index] : nullptr;
        continue;
      }
      if (into != nullptr)
        into->push_back({text.substr(0, tab), text.substr(tab + 1)});
    }
    std::fclose(in);
    unlink(path.c_str());
  }
  if (checked != states.size()) {
    errno = 0;
    Die(g_options.label + ": states left unchecked");
  }
  std::map<std::string, int> kinds;
  int shown = 0;
  for (const auto& [index, faults] : found) {
    std::set<std::string> state_kinds;
    for (const Fault& f : faults)
      if (f.kind != "note") state_kinds.insert(f.kind);
    for (const std::string& k : state_kinds) kinds[k]++;
    if (shown++ >= g_options.show) continue;
    std::printf("  VIOLATION %s: %s:\n", g_options.label.c_str(),
                states[index].kind.c_str());
    // Four faults at most, then where the missing files stand instead.
    size_t told = 0, notes = 0;
    for (const Fault& f : faults) {
      bool note = f.kind == "note";
      if (note ? notes++ >= 2 : told++ >= 4) continue;
      std::printf("    %s: %s\n", f.kind.c_str(), f.text.c_str());
    }
    if (told > 4) std::printf("    ... %zu more\n", told - 4);
  }
  if (shown > g_options.show)
    std::printf("  ... %d more states with a violation\n", shown - g_options.show);
  std::string tally;
  for (const auto& [kind, count] : kinds)
    tally += " " + kind + "=" + std::to_string(count);
  std::string result = "states " + std::to_string(states.size()) +
                       " violations " + std::to_string(found.size()) +
                       " writes " + std::to_string(writes) + " epochs " +
                       std::to_string(epochs.size()) + tally + "\n";
  std::printf("%s: %s", g_options.label.c_str(), result.c_str());
  FILE* out = std::fopen((dir + "/result").c_str(), "w");
  if (out == nullptr) Die(dir + "/result");
  std::fputs(result.c_str(), out);
  std::fclose(out);
  return 0;
}
