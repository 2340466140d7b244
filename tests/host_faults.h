// Faults for the tests: the host's table of system calls is wrapped, so
// that chosen calls fail as the real system would make them fail, another
// program acts just as a call is reached, or the process stops there.
// Every call is counted; open files are known by the names they were
// opened under, which is what a fault is aimed at.
#ifndef TORVAX_TESTS_HOST_FAULTS_H_
#define TORVAX_TESTS_HOST_FAULTS_H_

#include <cstdint>
#include <string>

// The kinds of call a fault is aimed at. A kernel copy is a read of its
// source and a write of its target. kAttrs sets a file's bits, owner or
// list of access; kFolder makes, opens or removes a folder.
enum class HostOp {
  kOpen, kCreate, kRead, kWrite, kSeek, kFlush, kClose, kDelete, kRename,
  kLink, kAttrs, kFolder, kCount,
};

struct HostFault {
  HostOp op = HostOp::kOpen;
  int nth = 1;              // fail the nth call of `op` (1-based) ...
  std::string path_part;    // ... or, when set, every call on a name holding this
  int error = 5;            // EIO; -1 stops the process there (SIGSTOP)
                            // and lets the call go on once continued
  int64_t partial = -1;     // for kWrite: bytes written before the disk fills
  // When set, runs as the call is reached, as if another program acted
  // just then; with error 0 the call then goes on as usual.
  void (*meanwhile)() = nullptr;
  // When set, `nth` counts only the calls on the folder the run works in.
  bool on_folder = false;
};

void HostFaultArm(const HostFault& fault);
void HostFaultReset();

// Counts every call also into `tally`, kCount numbers indexed by HostOp,
// which a test may place in memory shared with the child that runs the
// tool, since the child ends without returning. A reset zeroes it;
// nullptr stops the counting.
void HostFaultTally(int* tally);

// Makes the kernel refuse to copy between files, as it does between file
// systems it cannot copy across: every byte then goes by reads and writes.
void RefuseKernelCopy(bool refuse);

// For running the tool many times in one process, as the fuzzer does:
// while `hand_back` is set, a run leaves the process's signal handling as
// it is, and its end closes the files it left open and calls `hand_back`
// with the exit status, which must not return, in place of ending the
// process.
void ReturnAtExit(void (*hand_back)(int status));

#endif  // TORVAX_TESTS_HOST_FAULTS_H_
