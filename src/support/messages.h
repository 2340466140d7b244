// Every text that the tool shows, in one place.
#ifndef TORVAX_SUPPORT_MESSAGES_H_
#define TORVAX_SUPPORT_MESSAGES_H_

#include <cstdint>
#include <string>

#include "support/names.h"

// Every name reaches a line through one of these, escaped once, here.
inline std::string ShownSafely(const std::string& name) {
  // Callers hand over the raw name; one that was escaped beforehand would go through the escaping
  // twice.
  return ShownName(name, NameForm::kSafe);
}
// A name from a header, in a listing or a check.
inline std::string ShownExactly(const std::string& name) {
  // On a line that shows both, the library's own name still goes through ShownSafely; only names
  // read from headers come here.
  return ShownName(name, NameForm::kExact);
}

// The usage screen, line by line.
inline constexpr const char* kUsageLines[] = {
    "Quorvin Macro Merge Utility, V1.0 (C) 2026 the torvax project",
    "USAGE:",
    "",
    "  To merge:  TORVAX [/D] [/O output_file] input_file [input_file...]",
    "       If no output_file is specified, then input_file #1 will be used.",
    "       /D will cause the input_files to be deleted",
    "",
    "  To split:  TORVAX /SPLIT input_file",
    "       When splitting a macro library, macro files that already",
    "       exist will NOT be overwritten.",
    // The ten lines above come first, as they always were; the forms
    // they do not show follow as one list.
    "",
    "  More forms:",
    "    TORVAX /SPLIT library [/O folder] [name...]",
    "       writes only the named macro files, into the /O folder if given;",
    "    TORVAX /LIST library [library...]",
    "       shows what each library holds and what a split would write;",
    "    TORVAX /CHECK library [library...]",
    "       reports every fault of each library, exit status 1 if any;",
    "    TORVAX /UPDATE [/D] library input_file [input_file...]",
    "       puts each input_file's macro files in place of those of the",
    "       same names in the library and adds the others; /D deletes them;",
    "    TORVAX /DELETE library name [name...]",
    "       removes the named macro files from the library.",
};

inline constexpr const char* kTooManyInputs = "Too many input files.";

inline std::string InputNotFound(const std::string& name) {
  return "Input file " + ShownSafely(name) + " not found";
}
inline std::string UnableToReadFrom(const std::string& name) {
  return "Unable to read from " + ShownSafely(name);
}
inline std::string UnableToDelete(const std::string& name) {
  return "Unable to delete " + ShownSafely(name);
}
inline std::string UnableToOpen(const std::string& name) {
  return "Unable to open " + ShownSafely(name);
}
inline std::string UnableToRename(const std::string& name) {
  return "Unable to rename output file to " + ShownSafely(name);
}

inline std::string NotInLibrary(const std::string& name) {
  return "Macro file " + ShownSafely(name) + " not found in library";
}
// A merge under /D that would leave macros that no split gives back.
inline std::string Stranded(const std::string& name) {
  // A split passes over a later file whose name an earlier one has, so once the inputs were
  // deleted the second copy could not be got back by splitting.
  return "Macro file " + ShownSafely(name) +
         " would be in the library twice; /UPDATE replaces it";
}
// An update under /D whose files give one member more than once.
inline std::string GivenTwice(const std::string& name) {
  return "Macro file " + ShownSafely(name) + " is in the files twice";
}
inline std::string FolderNotFound(const std::string& name) {
  // Also used before a split starts, when "/O" is followed by an empty name; `name` is then empty.
  return "Output folder " + ShownSafely(name) + " not found";
}

// The fixed texts here hold no name and need no escaping, so they can be constants; CheckIO and
// FailWith turn them into strings at the call.
inline constexpr const char* kUnableToOpenOutput = "Unable to open output file";
inline constexpr const char* kUnableToWriteOutput =
    "Unable to write to output file";
inline constexpr const char* kUnableToOpenInput = "Unable to open input file";
inline constexpr const char* kUnableToReadInput =
    "Unable to read from input file";
// The number of headers and the amount of code are separate limits, so each has its own text.
inline constexpr const char* kTooManyMacros =
    "Too many macros for one library";
inline constexpr const char* kTooMuchCode =
    "Too much macro code for one library";

// Progress lines.
inline std::string MergingHeadersOf(const std::string& name) {
  return "Merging headers of " + ShownSafely(name);
}
inline std::string MergingBulkOf(const std::string& name) {
  return "Merging bulk of " + ShownSafely(name);
}
inline std::string Splitting(const std::string& name) {
  return "Splitting " + ShownSafely(name);
}
inline std::string Writing(const std::string& name) {
  return "Writing " + ShownSafely(name);
}
inline std::string Updating(const std::string& name) {
  return "Updating " + ShownSafely(name);
}
inline std::string Replacing(const std::string& name) {
  return "Replacing " + ShownSafely(name);
}
inline std::string Adding(const std::string& name) {
  return "Adding " + ShownSafely(name);
}
inline std::string Deleting(const std::string& name) {
  return "Deleting " + ShownSafely(name);
}

// Looking inside a library.

// A count, in digits or as the check passes it in text, and what it
// counts: "1 byte", "2 bytes".
inline std::string Counted(const std::string& n, const std::string& thing) {
  return n + " " + thing + (n == "1" ? "" : "s");
}
inline std::string Counted(uint64_t n, const std::string& thing) {
  return Counted(std::to_string(n), thing);
}
inline std::string Summary(uint64_t files, uint64_t macros, uint64_t bytes) {
  return Counted(files, "file") + ", " + Counted(macros, "macro") + ", " +
         Counted(bytes, "byte") + " of code";
}
inline std::string ListHeading(const std::string& lib,
                               const std::string& summary) {
  return ShownSafely(lib) + ": " + summary;
}
// One file of the listing, in columns: name, macros, bytes, what a split
// does with it.
inline std::string ListedFile(const std::string& name, uint64_t macros,
                              uint64_t bytes, const std::string& fate) {
  auto right = [](const std::string& text, size_t width) {
    return std::string(text.size() < width ? width - text.size() : 0, ' ') +
           text;
  };
  auto left = [](const std::string& text, size_t width) {
    return text +
           std::string(text.size() < width ? width - text.size() : 0, ' ');
  };
  return "  " + left(ShownExactly(name), 12) + " " +
         right(std::to_string(macros), 5) + " " +
         left(macros == 1 ? "macro" : "macros", 6) + " " +
         right(std::to_string(bytes), 10) + " " +
         left(bytes == 1 ? "byte" : "bytes", 5) + "  " + fate;
}
inline constexpr const char* kWouldBeWritten = "would be written";
// A named member that a split of chosen names passes over, and why.
inline std::string PassedOver(const std::string& name, const char* why) {
  return ShownExactly(name) + " " + why;
}
inline constexpr const char* kPassedOverExists =
    "passed over: a file of that name exists";
inline constexpr const char* kPassedOverEarlier =
    "passed over: an earlier file has that name";
inline constexpr const char* kPassedOverNotPlain =
    "passed over: not a plain file name";
inline constexpr const char* kPassedOverDamaged =
    "passed over: the name is damaged";
inline constexpr const char* kCannotSplitTaken =
    "cannot be split: the name is taken by something it may not write over";
inline constexpr const char* kCannotSplitOutside =
    "cannot be split: its code lies outside the bulk";

inline std::string SoundLine(const std::string& lib,
                             const std::string& summary) {
  // A check may cover several libraries, so this line and both kinds of fault line begin with the
  // library's name.
  return ShownSafely(lib) + ": sound, " + summary;
}
inline std::string FileFault(const std::string& lib, const std::string& what) {
  // For faults of the library as a whole, such as "holds 3 of its 5 headers", where there is no
  // header to point to.
  return ShownSafely(lib) + ": " + what;
}
inline std::string HeaderFault(const std::string& lib, const std::string& n,
                               const std::string& name,
                               const std::string& what) {
  // The name in brackets is the one that "its" refers to in the fault texts, so those need not
  // repeat it. A fault may read "header 3 (A.MAC): its bulk offset 40 is below the previous
  // header's 64".
  return ShownSafely(lib) + ": header " + n + " (" + ShownExactly(name) +
         "): " + what;
}
inline constexpr const char* kNoCount =
    "too short to hold its count of headers";
inline std::string HeadersHeld(const std::string& n, const std::string& count) {
  // The plural follows the total, not the number found: "0" and "1" give "holds 0 of its 1
  // header".
  return "holds " + n + " of its " + Counted(count, "header");
}
inline std::string NameTooLong(const std::string& n, const std::string& max) {
  // The limit comes from the caller, so this text keeps no copy of it that could fall out of step.
  return "its name's length byte is " + n + ", more than " + max;
}
inline constexpr const char* kNameEmpty = "its name is empty";
inline constexpr const char* kNameNotPlain =
    "its name is not a plain file name";
inline std::string RunAgain(const std::string& n) {
  // With headers for A, A, B, A, the last starts a second run for A, and `n` is the header where
  // the first run began.
  return "its file has a run already, from header " + n;
}
inline std::string SameButForCase(const std::string& n,
                                  const std::string& name) {
  // Shown exactly, since the case of the letters is the whole difference; this header's own name
  // already stands in the brackets of HeaderFault.
  return "its name differs only in case from header " + n + "'s, " +
         ShownExactly(name);
}
inline std::string OffsetBelow(const std::string& x, const std::string& y) {
  // `x` is this header's offset and `y` the earlier one. Both are strings, so swapped arguments
  // would still compile and give a false report.
  return "its bulk offset " + x + " is below the previous header's " + y;
}
inline std::string RunStartsAt(const std::string& x, const std::string& y) {
  // The place found comes first, then the place expected.
  return "its file's code starts at " + x + ", not at " + y;
}
inline std::string CodeOutside(const std::string& size, const std::string& x,
                               const std::string& bulk) {
  // For example, 16 bytes at offset 100 end at 116, past a bulk of 110 bytes. Size and bulk each
  // take their own plural.
  return "its code, " + Counted(size, "byte") + " at offset " + x +
         ", lies outside the bulk of " + Counted(bulk, "byte");
}
inline std::string Unclaimed(const std::string& first,
                             const std::string& last) {
  // Reads as including both ends, so a gap from offset 10 up to code that starts at 20 is given as
  // "10" and "19".
  return "bulk bytes " + first + " to " + last + " belong to no macro";
}

#endif  // TORVAX_SUPPORT_MESSAGES_H_
