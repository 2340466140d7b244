// Synthetic macro files for the demo, the tests and the benchmark: every
// byte that the tool carries without reading is filled from a seed, so a
// file made twice from one description is the same file.
#ifndef TORVAX_TOOLS_MACROGEN_H_
#define TORVAX_TOOLS_MACROGEN_H_

#include <cstdint>
#include <string>
#include <vector>

struct MacroSpec {
  std::string file_name;  // the header's file name field (at most 12)
  uint32_t code_size = 0;
};

// Parses "NAME=SIZE,SIZE,SIZExCOUNT,...": one run of headers naming NAME.
// Gives false on a malformed item.
bool ParseRun(const std::string& text, std::vector<MacroSpec>* macros);

// The bytes of a macro file holding `macros`, their code laid out one
// after another from bulk offset 0.
std::string MakeMacroFile(const std::vector<MacroSpec>& macros, uint32_t seed);

// Writes the same bytes straight to `path` without holding them all.
bool WriteMacroFile(const std::string& path,
                    const std::vector<MacroSpec>& macros, uint32_t seed);

// What a macro file or library holds, read back for a listing: the
// count, each header's file name, bulk offset and code size, and the size
// of the bulk. Read independently of the tool, so that a listing is a
// second opinion on what the tool wrote.
struct ListedMacro {
  bool name_valid = false;  // the length byte fits the 12-byte field
  std::string file_name;
  int32_t bulk_offset = 0;
  uint32_t code_size = 0;
};

struct MacroListing {
  std::string error;  // empty when the file could be read
  uint32_t count = 0;
  uint64_t bulk_size = 0;
  std::vector<ListedMacro> macros;
};

MacroListing ReadListing(const std::string& path);

// The listing as text, one line a header, for people to read.
std::string FormatListing(const std::string& path, const MacroListing& listing);

#endif  // TORVAX_TOOLS_MACROGEN_H_
