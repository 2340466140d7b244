#include "layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "macrogen.h"

uint32_t Get(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; i--)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void Put(std::string& bytes, size_t at, int width, uint32_t value) {
  for (int i = 0; i < width; i++)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

Library Parse(const std::string& file) {
  Library lib;
  size_t count = Get(file, 0, 2);
  for (size_t i = 0; i < count; i++)
    lib.headers.push_back(file.substr(2 + kHead * i, kHead));
  lib.bulk = file.substr(2 + kHead * count);
  return lib;
}

std::string Build(const Library& lib) {
  std::string file(2, '\0');
  Put(file, 0, 2, static_cast<uint32_t>(lib.headers.size()));
  for (const std::string& h : lib.headers) file += h;
  return file + lib.bulk;
}

int32_t OffsetOf(const std::string& h) {
  return static_cast<int32_t>(Get(h, kOffsetAt, 4));
}
void SetOffset(std::string& h, int64_t offset) {
  Put(h, kOffsetAt, 4, static_cast<uint32_t>(offset));
}
uint32_t SizeOf(const std::string& h) { return Get(h, kSizeAt, 2); }
void SetSize(std::string& h, uint32_t size) { Put(h, kSizeAt, 2, size); }

void SetName(std::string& h, int length, const std::string& text) {
  h[kNameAt] = static_cast<char>(length);
  for (size_t i = 0; i < text.size() && i < 12; i++)
    h[kNameAt + 1 + i] = text[i];
}

std::string NameKey(const std::string& h) {
  size_t length = static_cast<unsigned char>(h[kNameAt]);
  return h.substr(kNameAt, 1 + std::min<size_t>(length, 12));
}

std::string RunFile(const Library& lib, size_t first, size_t count) {
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (size_t i = first; i < first + count; i++) {
    low = std::min<int64_t>(low, OffsetOf(lib.headers[i]));
    high = std::max<int64_t>(high,
                             OffsetOf(lib.headers[i]) + SizeOf(lib.headers[i]));
  }
  Library out;
  for (size_t i = first; i < first + count; i++) {
    std::string h = lib.headers[i];
    SetOffset(h, OffsetOf(h) - low);
    out.headers.push_back(h);
  }
  // A run without code takes nothing from the bulk, wherever it is said
  // to lie.
  if (high > low)
    out.bulk = lib.bulk.substr(static_cast<size_t>(low),
                               static_cast<size_t>(high - low));
  return Build(out);
}

std::string MacroFile(const std::string& run, uint32_t seed) {
  std::vector<MacroSpec> macros;
  EXPECT_TRUE(ParseRun(run, &macros)) << run;
  return MakeMacroFile(macros, seed);
}

std::string Code(size_t size, uint32_t seed) {
  std::string code;
  while (code.size() < size)
    code += MacroFile("Q=65535", seed++).substr(2 + kHead);
  return code.substr(0, size);
}

std::string Merged(const std::vector<std::string>& files) {
  Library lib;
  for (const std::string& file : files) {
    Library part = Parse(file);
    for (std::string h : part.headers) {
      SetOffset(h, OffsetOf(h) + static_cast<int64_t>(lib.bulk.size()));
      lib.headers.push_back(h);
    }
    lib.bulk += part.bulk;
  }
  return Build(lib);
}

const LosingLibraries& Losing() {
  static const LosingLibraries made = [] {
    LosingLibraries libs;
    Scratch s;
    MakeDir(s.Path("new"));
    WriteFile(s.Path("edit.mac"), MacroFile("EDIT.MAC=100,50", 1));
    WriteFile(s.Path("keys.mac"), MacroFile("KEYS.MAC=10", 2));
    WriteFile(s.Path("new/edit.mac"), MacroFile("EDIT.MAC=70", 3));
    EXPECT_EQ(RunBinary(s.dir, {"/O", "lib.mcc", "edit", "keys"}).code, 0);
    EXPECT_EQ(RunBinary(s.dir, {"lib.mcc", "new\\edit"}).code, 0);
    libs.updated = ReadFile(s.Path("LIB.MCC"));
    std::vector<std::string> files;
    uint32_t seed = 4;
    for (const char* run :
         {"EDIT.MAC=5,6", "edit.mac=7", "KEYS.MAC=8", "EDIT.MAC=9"})
      files.push_back(MacroFile(run, seed++));
    libs.cases = Merged(files);
    return libs;
  }();
  return made;
}
