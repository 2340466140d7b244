// The tool's entry on Windows. Its parameters come from the command line
// as the system holds it, in UTF-16, and go on in UTF-8, so that a name
// with letters from any script reaches the file system as it was typed.
#include <string>
#include <vector>

#include "host/win32.h"
#include "main/entry.h"

#include <shellapi.h>

int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < argc; i++)
    args.push_back(HostNarrow(wide[i]));
  // The first is the program's own name, when there is one.
  if (!args.empty()) args.erase(args.begin());
  RunTool(args);
}
