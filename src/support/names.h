// File-name helpers, in the tool's name syntax: "\" (or the host's "/")
// ends the directory part, and so does a drive's ":" on a host that has
// drives; a name's first "." starts its extension.
#ifndef TORVAX_SUPPORT_NAMES_H_
#define TORVAX_SUPPORT_NAMES_H_

#include <string>

struct PathParts {
  std::string dir;   // up to and including the last "\" or "/" (or ":")
  std::string name;  // at most 8 bytes, up to the first "."
  std::string ext;   // at most 4 bytes, from the first "." on
};
// Both are cut where a character begins, never inside one of UTF-8.

PathParts SplitPath(const std::string& path);
// A folder's name as the start of the names in it: with a "\" added,
// unless it already ends the folder part, as a bare drive "Y:" does where
// the host has drives (that drive's current folder, as on DOS).
std::string FolderPart(const std::string& folder);
std::string DirOf(const std::string& path);
std::string ExtOf(const std::string& path);  // without its dot
std::string StripExt(const std::string& path);

// How a name is shown on a line of output. Every name that the tool shows
// goes through here, so that no byte of one can steer the terminal or
// break the framing of the lines.
enum class NameForm {
  // Every byte as it is but those that a terminal would obey: a control
  // byte (below 0x20, or 0x7F) and both bytes of a C1 control in UTF-8
  // (0xC2, then 0x80 to 0x9F), each as \xhh. Names typed, found or made.
  kSafe,
  // Names from headers in a listing or a check, where a blank, a quote or
  // a letter of an unknown code page must not hide which bytes are there:
  // the printable ASCII characters as they are but for "\" (doubled) and
  // '"', every other byte (a blank too) as \xhh, and an empty name as "".
  kExact,
};
std::string ShownName(const std::string& name, NameForm form);

// What is typed, in capitals, in place: a to z become A to Z on every
// system, and every other byte stays. Names on the disk compare as the
// host folds them (FoldCase).
void UpcaseStr(std::string& text);

// Whether a typed member name is a pattern: "*" stands for any bytes,
// "?" for any one. MatchesPattern matches a whole name, byte for byte
// (fold both alike first to match regardless of case).
bool IsPattern(const std::string& name);
bool MatchesPattern(const std::string& pattern, const std::string& name);

// A name for a temporary file or folder: host folder part `dir` (empty, or ending
// in its separator), then "." and `stem`, then ".xxxxxx~", six hex digits
// new at each call, so that a name another process took is tried again
// under another. A name that ends so is the tool's own.
// A stem too long for that within kTempNameMax bytes is cut short.
constexpr size_t kTempNameMax = 255;
std::string TempName(const std::string& dir, const std::string& stem);

// A name as the host's file system compares names: two names that fold
// alike find one file.
std::string FoldCase(const std::string& name);

// A header's file name, as its bytes were written, as a name of the
// tool's on this host.
std::string NameFromHeader(const std::string& bytes);

// Whether `name` names a file in a directory and nothing else: no
// separator, no drive's ":" on any host, not "." or "..", no control
// byte (below 0x20, or 0x7F), where the host takes header names byte for
// byte no C1 control in UTF-8 either, and nothing the host keeps for a
// device.
bool IsPlainFileName(const std::string& name);

#endif  // TORVAX_SUPPORT_NAMES_H_
