// mkmacros: writes a synthetic macro file, for trying torvax on files that
// are not anybody's work.
//
//   mkmacros [-s SEED] FILE NAME=SIZE[,SIZE...] [NAME=SIZExCOUNT ...]
//   mkmacros -l FILE...
//   mkmacros --help
//
// Each NAME=... makes a run of headers that name NAME, one for each size
// (SIZExCOUNT repeats a size), with code of those lengths. With -l it
// writes nothing and lists what each FILE holds instead: its count, and
// each header's file name, bulk offset and code size. --help (or -h)
// shows how to call it, and --version its version, and neither writes
// anything; any other option is refused, and a FILE that begins with "-"
// follows "--".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "macrogen.h"

namespace {

constexpr const char* kUsage =
    "usage: mkmacros [-s SEED] [--] FILE NAME=SIZE[,SIZE|,SIZExCOUNT...] ...\n"
    "       mkmacros -l FILE...\n"
    "       mkmacros --help | --version\n";

// A wrong call: the usage on standard error, and status 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Asked for: the usage and what the calls do, on standard output.
int Help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Writes FILE, a macro file of made-up macros: each NAME=SIZE,... is a\n"
      "run of headers that name NAME, one for each SIZE, with code of that\n"
      "many bytes (SIZExCOUNT repeats a size); SEED varies the bytes.\n"
      "With -l, writes nothing and lists each FILE's headers instead: file\n"
      "name, bulk offset and code size.\n",
      stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int List(int count, char** paths) {
  if (count < 1) return Usage();
  int status = 0;
  for (int i = 0; i < count; i++) {
    MacroListing listing = ReadListing(paths[i]);
    std::string text = FormatListing(paths[i], listing);
    if (!listing.error.empty()) {
      std::fprintf(stderr, "mkmacros: %s", text.c_str());
      status = 1;
      continue;
    }
    std::fputs(text.c_str(), stdout);
  }
  return status;
}

}  // namespace

// Whether `arg` is an option that the call does not know: a FILE that
// begins with "-" comes after "--".
bool UnknownOption(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

int main(int argc, char** argv) {
  if (argc >= 2 &&
      (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Help();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("mkmacros (torvax) " TORVAX_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "-l") == 0)
    return List(argc - 2, argv + 2);
  uint32_t seed = 1;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "-s") == 0) {
    char* end = nullptr;
    seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], &end, 10));
    if (end == argv[i + 1] || *end != '\0') return Usage();
    i += 2;
  }
  if (i < argc && std::strcmp(argv[i], "--") == 0) i++;
  else if (i < argc && UnknownOption(argv[i])) return Usage();
  if (argc - i < 1) return Usage();
  std::string path = argv[i++];
  std::vector<MacroSpec> macros;
  for (; i < argc; i++) {
    if (!ParseRun(argv[i], &macros)) {
      std::fprintf(stderr, "mkmacros: bad run: %s\n", argv[i]);
      return 2;
    }
  }
  if (macros.size() > 0xffff) {
    std::fprintf(stderr, "mkmacros: more than 65535 macros\n");
    return 2;
  }
  if (!WriteMacroFile(path, macros, seed)) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
