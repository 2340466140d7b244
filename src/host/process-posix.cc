// The console, signals and the end of the process on a POSIX host.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "host/calls.h"
#include "host/host.h"
#include "host/posix.h"
#include "host/stops.h"

namespace {

// The files held by a lease, for the handler that lets them go.
constexpr int kMaxLeases = 16;
volatile sig_atomic_t g_leased[kMaxLeases];
volatile sig_atomic_t g_lease_broken[kMaxLeases];
volatile sig_atomic_t g_lease_count = 0;
bool g_lease_caught = false;

// Another program opens a held file to write: from now on nothing read
// from it is trusted, and its lease goes at once, so that the other
// program need not wait for this run to end. A SIGIO that names no held
// file counts against them all.
void OnLeaseBroken(int, siginfo_t* info, void*) {
  int saved = errno;
  int fd = info != nullptr && info->si_code == POLL_MSG ? info->si_fd : -1;
  for (int i = 0; i < g_lease_count; i++) {
    if (fd >= 0 && g_leased[i] != fd) continue;
    g_lease_broken[i] = 1;
    fcntl(g_leased[i], F_SETLEASE, F_UNLCK);
  }
  errno = saved;
}

// The break is told by SIGIO, whose default would end the process.
void CatchLeaseBreaks() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = OnLeaseBroken;
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  g_lease_caught = g_host_calls.sigaction(SIGIO, &sa, nullptr) == 0;
}

}  // namespace

int HostWriteOut(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Standard output may be a non-blocking pipe that is full for now.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        if (poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return HostErrno();
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

namespace {

void OnBreak(int) {
  HostStopRemoveAll();
  _exit(255);
}

// Ends the process by the signal that came, as if it had not been caught,
// so that whoever started the tool sees what ended it.
void OnTermination(int sig) {
  HostStopRemoveAll();
  signal(sig, SIG_DFL);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// The signals whose default is to end the process, other than a break:
// an order to end, a lost terminal, Ctrl-\, a CPU limit, the timers and
// the signals a user or a script sends at will. Each must take the
// temporary file with it.
const int kEnding[] = {
    SIGTERM, SIGHUP,  SIGQUIT, SIGXCPU, SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The signals whose default is to end the process with a core dump, sent
// by another program or raised by a fault of the tool's own: the
// temporary file goes first, then the process ends by the signal as it
// would have, core and all.
const int kDumping[] = {SIGABRT, SIGSEGV, SIGBUS, SIGTRAP,
                        SIGSYS,  SIGFPE,  SIGILL};

// Catches `sig` unless the tool was started with it ignored, as a
// background job or under nohup is: one call sets the handler and tells
// what was there, and an ignored signal is ignored again. The caller
// holds every signal meanwhile, and one that came while it was caught
// goes with the ignoring. While one handler runs, those of `waiting` wait:
// the first signal decides how the process ends.
void Catch(int sig, void (*handler)(int), const sigset_t& waiting) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_mask = waiting;
  sa.sa_handler = handler;
  if (g_host_calls.sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
    g_host_calls.sigaction(sig, &old, nullptr);
}

void Ignore(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_IGN;
  g_host_calls.sigaction(sig, &sa, nullptr);
}

// A standard stream that the tool was started without would be taken by
// the first file it opens, and every console line would go into that
// file; /dev/null takes its place instead.
void GuardStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

void HostStart() {
  GuardStandardStreams();
  g_lease_count = 0;
  // A full pipe or a file-size limit is a failed write, not a death.
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  // Every signal that ends the process waits while one handler runs.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  for (int sig : kEnding) sigaddset(&ending, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) sigaddset(&ending, sig);
  Catch(SIGINT, OnBreak, ending);
  for (int sig : kEnding) Catch(sig, OnTermination, ending);
  for (int sig : kDumping) Catch(sig, OnTermination, ending);
  // The real-time signals end the process too when nobody handles them.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
    Catch(sig, OnTermination, ending);
  CatchLeaseBreaks();
  // A parent may hand the tool SIGIO blocked: a broken lease would then go
  // unseen, and the program that broke it would wait out the break time.
  sigdelset(&before, SIGIO);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void HostHoldLease(int fd) {
  // Refused for a file of another owner, one open to write elsewhere, or
  // on a file system without leases: the looks alone hold then.
  if (!g_lease_caught || g_lease_count == kMaxLeases) return;
  int i = g_lease_count;
  g_leased[i] = fd;
  g_lease_broken[i] = 0;
  // The signal names the file, so that a break is blamed on it alone.
  if (fcntl(fd, F_SETSIG, SIGIO) != 0) return;
  g_lease_count = i + 1;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) g_lease_count = i;
}

bool HostLeaseBroken(int fd) {
  for (int i = 0; i < g_lease_count; i++)
    if (g_leased[i] == fd && g_lease_broken[i]) return true;
  return false;
}

void HostStopRemoveListed() { HostStopRemoveAll(); }

namespace {
// The descriptor that holds the lock on the file a run is to replace.
int g_replace_lock = -1;
}  // namespace

void HostLockToReplace(const std::string& path) {
  // Read-only, so that no lease on the file, this run's or another's, is
  // broken by it; flock locks belong to the open file description.
  int f = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f < 0) return;
  int r;
  do r = g_host_calls.flock(f, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    close(f);
    return;
  }
  if (g_replace_lock >= 0) close(g_replace_lock);
  g_replace_lock = f;
}

namespace {
sigset_t g_before_hold;
}

// Every signal that can be caught waits, so that its handler never runs
// between a file's placement and its line.
void HostHoldBreaks() {
  sigset_t all;
  sigfillset(&all);
  // A broken lease only marks the held files changed, and must be let go
  // at once, even while a line waits for a full pipe.
  sigdelset(&all, SIGIO);
  pthread_sigmask(SIG_BLOCK, &all, &g_before_hold);
}

void HostLetBreaksIn() { pthread_sigmask(SIG_SETMASK, &g_before_hold, nullptr); }

namespace {
sigset_t g_before_quiet;
}  // namespace

void HostQuietThreadBegin() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &g_before_quiet);
}

void HostQuietThreadEnd() {
  pthread_sigmask(SIG_SETMASK, &g_before_quiet, nullptr);
}

void HostExit(int status) {
  // What the host held for this run is let go, so that whoever ends the
  // process in the exit's place finds nothing left of it.
  HostStopDropInHand();
  HostForgetFolders();
  HostForgetFolder();
  if (g_replace_lock >= 0) close(g_replace_lock);
  g_replace_lock = -1;
  g_host_calls.exit(status);
  _exit(status);  // should the call have returned
}
