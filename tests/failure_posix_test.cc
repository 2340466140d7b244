// The failure status: operations record, checks stop. A check ends the
// process, so every case runs in a forked child of its own.
#include "support/failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness.h"
#include "host/host.h"
#include "support/fileops.h"

namespace {

// The child's status when the case ran to its end without being stopped.
constexpr int kWentOn = 42;

// Runs `body` in a child in `dir`, its standard output caught.
RunResult InChild(const std::string& dir, const std::function<void()>& body,
                  const std::vector<HostFault>& faults = {}) {
  Child how;
  how.program = kEntry;
  how.setup = [&] {
    HostFaultReset();
    for (const HostFault& fault : faults) HostFaultArm(fault);
    body();
    _exit(kWentOn);
  };
  return RunChild(dir, {}, how);
}

struct StatusCase {
  const char* why;
  std::function<void(File&)> body;  // on A.MAC, open, 5 bytes "12345"
  std::vector<HostFault> faults;
  std::string out;  // what the child writes
  int code;
};

const std::vector<StatusCase>& StatusCases() {
  static const std::vector<StatusCase> cases = {
      {"checks after good operations write nothing",
       [](File& f) {
         unsigned char b[2];
         ReadExact(f, b, 2);
         CheckIO("first");
         Seek(f, 4);
         CheckIO("second");
         WriteLine("still here");
       },
       {}, Lines({"still here"}), kWentOn},
      {"a failed seek is reported by the next check, in its words",
       [](File& f) {
         unsigned char b[2];
         Seek(f, -1);
         ReadExact(f, b, 2);
         CheckIO("Unable to read from A.MAC");
       },
       {}, ErrorLine("Unable to read from A.MAC"), 1},
      {"a read made to fail surfaces at a later check",
       [](File& f) {
         unsigned char b[2];
         ReadExact(f, b, 2);
         Seek(f, 0);
         ReadExact(f, b, 2);
         CheckIO("the check after the seek");
       },
       {{HostOp::kRead, 1, "", 5, -1}},
       ErrorLine("the check after the seek"), 1},
      {"two failures stop once, with the check's own message",
       [](File& f) {
         Seek(f, -1);
         Seek(f, -2);
         CheckIO("one stop");
         CheckIO("never reached");
       },
       {}, ErrorLine("one stop"), 1},
      {"lines written while a failure is recorded are dropped",
       [](File& f) {
         WriteLine("before");
         Seek(f, -1);
         WriteLine("dropped");
         WriteLine("dropped too");
         CheckIO("stopped");
       },
       {}, Lines({"before"}) + ErrorLine("stopped"), 1},
      {"a failure left at the end of a run is dropped without a word",
       [](File& f) {
         Seek(f, -1);
         WriteLine("dropped");
         EndRun(0);
       },
       {}, "", 0},
      {"an operation on a closed file records a failure",
       [](File& f) {
         Close(f);
         CheckIO("closed is fine");
         Size(f);
         CheckIO("not open");
       },
       {}, ErrorLine("not open"), 1},
      {"an open that only probes records nothing",
       [](File& f) {
         ProbeOpen(f, "NONE.MAC");
         CheckIO("a probe records nothing");
         WriteLine("shown");
       },
       {}, Lines({"shown"}), kWentOn},
  };
  return cases;
}

TEST(FailureTest, ChecksStopAtTheFirstRecordedFailure) {
  Scratch s;
  WriteFile(s.Path("A.MAC"), "12345");
  for (const StatusCase& c : StatusCases()) {
    SCOPED_TRACE(c.why);
    RunResult r = InChild(
        s.dir,
        [&] {
          File f;
          OpenExisting(f, "A.MAC");
          CheckIO("could not open the fixture");
          c.body(f);
        },
        c.faults);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
  }
}

// FailWith stops whatever the status holds; its line is the same as a
// check's, and is shown even though a failure was recorded a moment ago.
TEST(FailureTest, ErrorLineIsAnEmptyLineThenTheMessage) {
  Scratch s;
  std::string message(255, 'm');
  RunResult r = InChild(s.dir, [&] { FailWith(message); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "\r\nERROR:  " + message + "\r\n");
  r = InChild(s.dir, [&] {
    File closed;
    Close(closed);
    FailWith("Too many macros");
  });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "\r\nERROR:  Too many macros\r\n");
}

// A console write that fails is a failure like any other: it silences the
// lines after it and stops the run at the next check.
TEST(FailureTest, FailedConsoleWriteSurfacesAtTheNextCheck) {
  Scratch s;
  RunResult r = InChild(s.dir, [&] {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(127);
    WriteLine("lost");
    if (!FailureRecorded()) _exit(3);
    CheckIO("reported");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
