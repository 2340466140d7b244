// The failure status, the console's lines and the error line, and the
// end of a run.
#include "support/failure.h"

#include "host/host.h"

namespace {

int g_failure_status = 0;

void WriteOut(const std::string& text) {
  std::string line = text + "\r\n";
  // A failed write to standard output is recorded like a file failure, so later ordinary lines are
  // dropped too.
  if (int e = HostWriteOut(line.data(), line.size())) RecordFailure(e);
}

}  // namespace

void WriteErrorLine(const std::string& message) {
  g_failure_status = 0;
  WriteOut("\r\nERROR:  " + message);
}

void RecordFailure(int code) {
  if (code != 0) g_failure_status = code;
}

bool FailureRecorded() { return g_failure_status != 0; }

bool TakeFailure() {
  bool failed = g_failure_status != 0;
  g_failure_status = 0;
  return failed;
}

void CheckIO(const std::string& message) {
  int status = g_failure_status;
  g_failure_status = 0;
  if (status != 0) FailWith(message);
}

bool ReportIO(const std::string& message) {
  if (g_failure_status == 0) return false;
  WriteErrorLine(message);
  return true;
}

void FailWith(const std::string& message) {
  WriteErrorLine(message);
  EndRun(1);
}

void WriteLine(const std::string& text) {
  if (g_failure_status == 0) WriteOut(text);
}

void WriteLines(const std::vector<std::string>& texts) {
  if (g_failure_status != 0 || texts.empty()) return;
  std::string all;
  for (const std::string& text : texts) all += text + "\r\n";
  if (int e = HostWriteOut(all.data(), all.size())) RecordFailure(e);
}

void EndRun(int status) {
  // Whatever was being built is not left behind under any name.
  if (status != 0) HostStopRemoveListed();
  // Where a test runs the tool again in this process, it starts clean.
  g_failure_status = 0;
  HostExit(status);
}
