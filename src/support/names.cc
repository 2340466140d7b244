#include "support/names.h"

#include "host/host.h"

namespace {

constexpr size_t kNameLimit = 8;
constexpr size_t kExtLimit = 4;

// A ":" ends the folder part only where the host has drive letters; on
// another host it is one more character of a name.
bool EndsDir(char c) {
  return c == '\\' || c == '/' || (kHostDriveLetters && c == ':');
}

// Bytes that would steer a terminal or break the one-line framing of the
// tool's output, were they ever shown. Bytes from 0x80 up are letters of
// some code page.
bool IsControl(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

PathParts SplitPath(const std::string& path) {
  size_t rest = 0;
  for (size_t i = path.size(); i > 0; i--) {
    if (EndsDir(path[i - 1])) {
      rest = i;
      break;
    }
  }
  // The directory part is kept whole: cutting it would name another file.
  PathParts parts;
  parts.dir = path.substr(0, rest);
  size_t dot = path.find('.', rest);
  if (dot == std::string::npos) dot = path.size();
  parts.name = path.substr(rest, dot - rest).substr(0, kNameLimit);
  parts.ext = path.substr(dot).substr(0, kExtLimit);
  return parts;
}

std::string DirOf(const std::string& path) { return SplitPath(path).dir; }

std::string ExtOf(const std::string& path) {
  std::string ext = SplitPath(path).ext;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

std::string StripExt(const std::string& path) {
  PathParts parts = SplitPath(path);
  return parts.dir + parts.name;
}

std::string ShownName(const std::string& name) {
  if (name.empty()) return "\"\"";
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (b > ' ' && b < 0x7f && c != '"') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
    }
  }
  return shown;
}

void UpcaseStr(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A name from a library may have been made on a host with drives.
  for (char c : name)
    if (c == '\\' || c == '/' || c == ':' || IsControl(c)) return false;
  return !HostNameIsReserved(name);
}
