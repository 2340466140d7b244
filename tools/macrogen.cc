#include "macrogen.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A small generator with a fixed sequence, so samples can be remade.
struct Noise {
  uint32_t state;
  unsigned char Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<unsigned char>(state >> 24);
  }
};

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

std::string Directory(const std::vector<MacroSpec>& macros, Noise& noise) {
  std::string out;
  Put16(out, static_cast<uint32_t>(macros.size()));
  uint32_t offset = 0;
  for (const MacroSpec& m : macros) {
    for (int i = 0; i < 17; i++) out += static_cast<char>(noise.Next());
    std::string name = m.file_name.substr(0, 12);
    out += static_cast<char>(name.size());
    for (size_t i = 0; i < 12; i++)
      out += i < name.size() ? name[i] : static_cast<char>(noise.Next());
    Put32(out, offset);
    out += static_cast<char>(noise.Next());
    Put16(out, m.code_size);
    for (int i = 0; i < 4; i++) out += static_cast<char>(noise.Next());
    offset += m.code_size;
  }
  return out;
}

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

bool ParseRun(const std::string& text, std::vector<MacroSpec>* macros) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq > 12) return false;
  std::string name = text.substr(0, eq);
  size_t at = eq + 1;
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
  return std::fclose(f) == 0 && ok;
}
