/*
 * Builds macro files filled with pseudo-random bytes from a list of names and sizes, and reads the
 * headers of such files back into a text listing. A file is a two-byte count, then that many
 * headers of kHead bytes, then the code blocks end to end as the bulk. ParseRun turns text into
 * specs, which MakeMacroFile renders in memory and WriteMacroFile on disk. Both draw from a single
 * Noise, first for the headers and then for the blocks, so the same specs and seed give the same
 * bytes. ReadListing fills a MacroListing, and FormatListing prints it or its error.
 */
#include "macrogen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layout.h"

namespace {

// A small generator with a fixed sequence, so samples can be remade.
struct Noise {
  uint32_t state;
  unsigned char Next() {
    // Unsigned arithmetic wraps modulo 2^32. The top byte is returned because the low bits of such
    // a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    return static_cast<unsigned char>(state >> 24);
  }
};

// Every byte that the tool does not read is noise, drawn in the order of
// the bytes.
std::string Directory(const std::vector<MacroSpec>& macros, Noise& noise) {
  std::string out(2, '\0');
  Put(out, 0, 2, static_cast<uint32_t>(macros.size()));
  // Offsets count from the start of the bulk, not of the file: sizes 100 and 50 get offsets 0 and
  // 100.
  uint32_t offset = 0;
  for (const MacroSpec& m : macros) {
    std::string h(kHead, '\0');
    for (size_t i = 0; i < kNameAt; i++) h[i] = static_cast<char>(noise.Next());
    std::string name = m.file_name.substr(0, 12);
    SetName(h, static_cast<int>(name.size()), name);
    // The unused tail of the name field is noise too: a two-letter name leaves ten bytes to fill.
    for (size_t i = name.size(); i < 12; i++)
      h[kNameAt + 1 + i] = static_cast<char>(noise.Next());
    SetOffset(h, offset);
    h[kOffsetAt + 4] = static_cast<char>(noise.Next());
    SetSize(h, m.code_size);
    for (size_t i = kSizeAt + 2; i < kHead; i++)
      h[i] = static_cast<char>(noise.Next());
    out += h;
    offset += m.code_size;
  }
  return out;
}

// A name as it can be shown on one line: other bytes as \xNN.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Space and backslash are escaped as well, so "A B" becomes A\x20B and a real backslash can't
    // be mistaken for the start of an escape.
    if (c >= 0x21 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Takes plain decimal digits up to most, and leaves *value alone on failure. Checking the digits
// first matters because strtoull would accept signs and leading blanks; ten digits can't overflow
// its result.
bool ParseNumber(const std::string& text, uint32_t* value, uint32_t most) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > most) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Reads NAME=SIZE[xCOUNT],... and appends to macros: "A=100x3,50" adds three entries of 100 and
// one of 50. The name may be empty, and a count of 0 adds nothing. On false, entries from earlier
// items stay in macros.
bool ParseRun(const std::string& text, std::vector<MacroSpec>* macros) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq > 12) return false;
  std::string name = text.substr(0, eq);
  size_t at = eq + 1;
  // With <=, an empty item after a trailing comma is still parsed, and so rejected. After the last
  // item, at is size + 1, which ends the loop.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(at, comma - at);
    size_t x = item.find('x');
    uint32_t size = 0, count = 1;
    if (!ParseNumber(item.substr(0, x), &size, 0xffff)) return false;
    if (x != std::string::npos &&
        !ParseNumber(item.substr(x + 1), &count, 0xffff))
      return false;
    for (uint32_t i = 0; i < count; i++) macros->push_back({name, size});
    at = comma + 1;
  }
  return true;
}

std::string MakeMacroFile(const std::vector<MacroSpec>& macros, uint32_t seed) {
  Noise noise{seed};
  std::string out = Directory(macros, noise);
  for (const MacroSpec& m : macros)
    for (uint32_t i = 0; i < m.code_size; i++)
      out += static_cast<char>(noise.Next());
  return out;
}

// Holds just the headers or one block in memory at a time. The order of draws must stay that of
// MakeMacroFile, or the two outputs differ.
bool WriteMacroFile(const std::string& path,
                    const std::vector<MacroSpec>& macros, uint32_t seed) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  Noise noise{seed};
  std::string chunk = Directory(macros, noise);
  bool ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
  for (const MacroSpec& m : macros) {
    chunk.resize(m.code_size);
    for (char& c : chunk) c = static_cast<char>(noise.Next());
    ok = ok && std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
  }
  // fclose comes first so that the file is closed even after a failed write, and its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

MacroListing ReadListing(const std::string& path) {
  MacroListing listing;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    listing.error = std::strerror(errno);
    return listing;
  }
  std::string h(kHead, '\0');
  if (std::fread(h.data(), 1, 2, f) != 2) {
    listing.error = "shorter than its count";
  } else {
    listing.count = Get(h, 0, 2);
    for (uint32_t i = 0; i < listing.count; i++) {
      if (std::fread(h.data(), 1, kHead, f) != kHead) {
        listing.error = "shorter than its " + std::to_string(listing.count) +
                        " headers";
        // Macros read before this point stay in the listing, while count keeps the number the file
        // claims.
        break;
      }
      ListedMacro macro;
      macro.name_valid = static_cast<unsigned char>(h[kNameAt]) <= 12;
      macro.file_name = NameKey(h).substr(1);
      macro.bulk_offset = OffsetOf(h);
      macro.code_size = SizeOf(h);
      listing.macros.push_back(macro);
    }
  }
  if (listing.error.empty()) {
    // The position after the last header is where the bulk starts, so it must be taken before
    // seeking to the end.
    long headers_end = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) < headers_end)
      listing.error = "cannot find its size";
    else
      listing.bulk_size = static_cast<uint64_t>(std::ftell(f) - headers_end);
  }
  std::fclose(f);
  return listing;
}

std::string FormatListing(const std::string& path,
                          const MacroListing& listing) {
  if (!listing.error.empty()) return path + ": " + listing.error + "\n";
  std::string out = path + ": " + std::to_string(listing.count) +
                    (listing.count == 1 ? " header" : " headers") +
                    ", bulk of " + std::to_string(listing.bulk_size) +
                    " bytes\n";
  if (listing.macros.empty()) return out;
  out += "      #  file name      bulk offset  code size\n";
  for (size_t i = 0; i < listing.macros.size(); i++) {
    const ListedMacro& m = listing.macros[i];
    std::string name = Printable(m.file_name);
    if (!m.name_valid) name += " (damaged)";
    // Summed in 64 bits so that a large offset plus a size can't overflow. A block may end exactly
    // at the bulk's end: in a bulk of 150, offset 100 with size 50 passes, but size 51 is marked.
    int64_t end = static_cast<int64_t>(m.bulk_offset) + m.code_size;
    const char* note = m.bulk_offset < 0 ||
                               end > static_cast<int64_t>(listing.bulk_size)
                           ? "  outside the bulk"
                           : "";
    char line[160];
    std::snprintf(line, sizeof line, "  %5zu  %-13s %11ld  %9lu%s\n", i + 1,
                  name.c_str(), static_cast<long>(m.bulk_offset),
                  static_cast<unsigned long>(m.code_size), note);
    out += line;
  }
  return out;
}
