/*
 * Decides from a list of armed faults and a count of calls per operation whether a host call
 * fails. Find counts the call first, then takes the first armed fault that matches and carries an
 * error. A reset drops faults, counts and the full-disk state together.
 */
#include "host/fault.h"

#include <vector>

namespace {

struct FaultState {
  std::vector<HostFault> armed;
  int calls[static_cast<int>(HostOp::kCount)] = {};
  int disk_full = 0;  // once a write has filled the disk, every write fails
};

FaultState g_faults;
int* g_tally = nullptr;  // outlives a reset: it belongs to the test

bool Matches(const HostFault& fault, HostOp op, const std::string& path,
             int call) {
  if (fault.op != op) return false;
  // A path part overrides nth: every call whose path contains it matches.
  if (!fault.path_part.empty())
    return path.find(fault.path_part) != std::string::npos;
  return fault.nth == call;
}

const HostFault* Find(HostOp op, const std::string& path) {
  int call = ++g_faults.calls[static_cast<int>(op)];
  if (g_tally != nullptr) g_tally[static_cast<int>(op)] = call;
  for (const HostFault& fault : g_faults.armed) {
    if (!Matches(fault, op, path, call)) continue;
    if (fault.meanwhile != nullptr) fault.meanwhile();
    // With error 0 only the hook runs, and the search goes on.
    if (fault.error != 0) return &fault;
  }
  return nullptr;
}

}  // namespace

void HostFaultArm(const HostFault& fault) { g_faults.armed.push_back(fault); }

void HostFaultReset() {
  g_faults = FaultState();
  if (g_tally != nullptr)
    for (int op = 0; op < static_cast<int>(HostOp::kCount); op++)
      g_tally[op] = 0;
}

void HostFaultTally(int* tally) {
  // Set before the reset, which then zeroes the new array.
  g_tally = tally;
  HostFaultReset();
}

bool FaultsArmed() { return !g_faults.armed.empty(); }

int FaultFor(HostOp op, const std::string& path) {
  const HostFault* fault = Find(op, path);
  if (fault == nullptr) return 0;
  if (fault->error >= 0) return fault->error;
  FaultStop();
  return 0;
}

int FaultForWrite(const std::string& path, size_t n, int64_t* partial) {
  *partial = -1;
  // Returns before Find, so these writes are not counted.
  if (g_faults.disk_full != 0) return g_faults.disk_full;
  const HostFault* fault = Find(HostOp::kWrite, path);
  if (fault == nullptr) return 0;
  if (fault->partial >= 0) {
    g_faults.disk_full = fault->error;
    // With partial 4, a write of 10 gives 4, one of 3 gives 3.
    if (static_cast<size_t>(fault->partial) < n) *partial = fault->partial;
    else *partial = static_cast<int64_t>(n);
  }
  return fault->error;
}
