// The failure status: file operations record a failure and go on; the
// code looks at chosen points with CheckIO, which reports in the words of
// the step under way and stops the run.
#ifndef TORVAX_SUPPORT_FAILURE_H_
#define TORVAX_SUPPORT_FAILURE_H_

#include <string>
#include <vector>

// Records a failure; a later one replaces an earlier one. 0 records nothing.
void RecordFailure(int code);
bool FailureRecorded();
// Reads and clears the status without a word; says whether a failure was
// recorded.
bool TakeFailure();

// Reads and clears the status; when a failure was recorded, writes the
// error line with `message` and ends the run with exit status 1.
void CheckIO(const std::string& message);

// The same, but the run goes on: gives whether it wrote the error line.
bool ReportIO(const std::string& message);

// The error line, whatever the status holds (which it clears); the run
// goes on.
void WriteErrorLine(const std::string& message);

// The error line and exit status 1, whatever the status holds.
[[noreturn]] void FailWith(const std::string& message);

// Writes `text` and CR LF to standard output, unless a failure is recorded.
void WriteLine(const std::string& text);
// The same for several lines, written at once.
void WriteLines(const std::vector<std::string>& texts);

// Ends the run. Exit statuses are 0, 1 and 255 only.
[[noreturn]] void EndRun(int status);

#endif  // TORVAX_SUPPORT_FAILURE_H_
