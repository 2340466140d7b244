// The fault seam's side inside the host layer: each host call asks here
// whether a test wants it to fail.
#ifndef TORVAX_HOST_FAULT_H_
#define TORVAX_HOST_FAULT_H_

#include <cstdint>
#include <string>

#include "host/host.h"

// Counts the call and gives the error number it must fail with, or 0.
int FaultFor(HostOp op, const std::string& path);

// The same for a write of n bytes; *partial is set when the call is to
// write that many bytes before the disk fills.
int FaultForWrite(const std::string& path, size_t n, int64_t* partial);

bool FaultsArmed();

// Stops the process where a fault of error -1 is met, until a test lets
// it go on (SIGSTOP on POSIX).
void FaultStop();

#endif  // TORVAX_HOST_FAULT_H_
