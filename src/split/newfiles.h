// New files that a split writes into one folder, made a batch at a time:
// each is written whole while nothing can see it, the batch is flushed at
// once, and only then do its files take their names, in order; the folder
// is flushed, and only then are their "Writing " lines shown, with no
// signal handled from the first name to the last line. So the lines shown
// and the files that stand agree at any stop, and after a power cut:
// every file whose line is out stands whole on the disk (but for the one
// in hand when an error stops the run, whose line comes before the error
// line), and only a kill that nothing can catch, or a power cut, leaves
// files, whole, without their lines.
//
// A batch is bounded in files (and so in open descriptors), in bytes, and
// in time, so that lines come several times a second; a file too big for
// a batch is a batch of its own, written straight through. How the
// writer does it inside is told at the top of split/writer.h.
#ifndef TORVAX_SPLIT_NEWFILES_H_
#define TORVAX_SPLIT_NEWFILES_H_

#include <cstdint>
#include <string>

#include "host/host.h"
#include "support/fileops.h"

// The files of a batch at most, and of the three batches in hand at once:
// one being made while the one before is flushed and the one before that
// takes its names.
constexpr int kBatchesInHand = 3;
constexpr int kSetSlots = 2048;
constexpr int kNewFileSlots = kBatchesInHand * kSetSlots;

// How a split makes its new files: a batch's bounds, and which of the
// host's ways of making them it may take where the folder's file system
// offers them. The tool keeps these as they are; a test narrows them so
// that a few files make several batches, or so that each way is taken.
struct NewFileSettings {
  int files = kSetSlots;  // at most; fewer where descriptors are few
  int64_t bytes = int64_t{64} << 20;
  int64_t milliseconds = 250;
  // The first batches hold less, halving back from the bound: their flush
  // and placing begin sooner, so a split has something to overlap.
  int ramp = 2;
  bool unnamed = true;  // files without a name until they take theirs
  bool aside = true;    // small files made by makers, where threads pay
  // The makers, and whether each makes its files in a removed folder of
  // its own, in place of what pays on the folder's file system: -1 for
  // that.
  int makers = -1;
  bool own_places = false;
};
extern NewFileSettings g_new_file_settings;

// Opens the folder called `dir` (a tool name; empty for the current one)
// for new files read from `source`, seen as `source_read` when it was
// opened, `most_files` of them at most. They get its permission bits
// less the umask, and its list of access if it has one. No batch takes its names, and the run does not
// end well, unless the source still is that file. Records a failure.
void OpenNewFolder(const std::string& dir, const File& source,
                   const HostStatus& source_read, int64_t most_files);

// What answers to a plain file name in the folder, regardless of case.
// Names here are the files' own, as the host reads a header's name.
enum class NameAnswer {
  kFree,     // nothing: the name may be made
  kTaken,    // a file that opens, or a new file of this split
  kRefused,  // something that cannot be opened for reading and writing
};
NameAnswer AskName(const std::string& name);

// Begins the new file `name` of `size` bytes. A failure to create it
// stops the run with "Unable to open " + name, once the files before it
// stand.
void BeginNewFile(const std::string& name, int64_t size);
void NewFileWrite(const void* bytes, size_t n);
// Copies n bytes from `in` at its position to the new file.
CopySide NewFileCopy(File& in, int64_t n);
void EndNewFile();

// The checks of a split, in place of CheckIO: when a failure is recorded
// (or always, for StopNewFiles), the finished files of the batch are put
// in place with their lines, then the line of the file in hand, if one
// is begun, and then the error line with `message`.
void CheckNewFiles(const std::string& message);
[[noreturn]] void StopNewFiles(const std::string& message);

// Puts every new file in place and flushes the folder; a failure stops
// the run.
void FinishNewFiles();

// Writes `line` after the lines of every file begun before it, which are
// put in place first, so that the lines keep the order of the runs.
void NewFilesSay(const std::string& line);

#endif  // TORVAX_SPLIT_NEWFILES_H_
