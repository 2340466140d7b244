// File-name helpers, in the tool's name syntax: "\" (or the host's "/")
// ends the directory part, and so does a drive's ":" on a host that has
// drives; a name's first "." starts its extension.
#ifndef TORVAX_SUPPORT_NAMES_H_
#define TORVAX_SUPPORT_NAMES_H_

#include <string>

struct PathParts {
  std::string dir;   // up to and including the last "\" or "/" (or ":")
  std::string name;  // at most 8 characters, up to the first "."
  std::string ext;   // at most 4 characters, from the first "." on
};

PathParts SplitPath(const std::string& path);
std::string DirOf(const std::string& path);
std::string ExtOf(const std::string& path);  // without its dot
std::string StripExt(const std::string& path);

// A name as it is safe to show on a line: the printable characters as
// they are but for "\" (doubled) and '"', every other byte (a blank too)
// as \xHH, and an empty name as "".
std::string ShownName(const std::string& name);

void UpcaseStr(std::string& text);

// Whether `name` names a file in a directory and nothing else: no
// separator, no drive's ":" on any host, not "." or "..", no control
// byte (below 0x20, or 0x7F), and nothing the host keeps for a device.
bool IsPlainFileName(const std::string& name);

#endif  // TORVAX_SUPPORT_NAMES_H_
