#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>


namespace fs = std::filesystem;

Scratch::~Scratch() { RemoveTree(dir); }

void RemoveTree(const std::string& dir) {
  // Folders a test made read-only must be opened up again to be removed,
  // and on Windows so must files.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all,
                      fs::perm_options::add, ec);
    else if (it->is_regular_file(ec))
      fs::permissions(it->path(), fs::perms::owner_write,
                      fs::perm_options::add, ec);
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

// By std::filesystem's names, so that a name in any script means the
// same file here as in ListDir.
std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so a link whose target is gone still exists.
  return fs::exists(fs::symlink_status(FsPath(path), ec));
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// A file bigger than this is known by its facts alone.
constexpr int64_t kReadWhole = 64 << 20;

// An entry in detail; false where the system tells nothing of it.
bool InDetail(const std::string& path, std::string* entry) {
  EntryFacts e;
  if (!FactsOf(path, &e)) return false;
  *entry = std::string(1, e.kind) + " mode " + std::to_string(e.mode) +
           " id " + std::to_string(e.id) + " size " + std::to_string(e.size) +
           " blocks " + std::to_string(e.blocks) + " changed " +
           std::to_string(e.changed_ns) + " link " + e.link + "\n";
  // A FIFO is never opened: that would wait for a writer.
  if (e.kind == 'f' && e.size <= kReadWhole) *entry += ReadFile(path);
  if (e.kind == 'd')
    for (const std::string& inner : ListDir(path)) *entry += inner + "\n";
  return true;
}

}  // namespace

Files Snapshot(const std::string& dir, Detail detail) {
  Files files;
  for (const std::string& name : ListDir(dir)) {
    std::string path = dir + "/" + name;
    if (detail == Detail::kFacts) {
      std::string entry;
      if (InDetail(path, &entry)) files[name] = entry;
      continue;
    }
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec) continue;
    files[name] = fs::is_regular_file(st)
                      ? ReadFile(path)
                      : "<kind " + std::to_string(static_cast<int>(st.type())) + ">";
  }
  return files;
}

std::string Changes(const Files& before, const Files& after) {
  std::string changes;
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    if (it == after.end())
      changes += name + " is gone; ";
    else if (it->second != entry)
      changes += name + " changed; ";
  }
  for (const auto& [name, entry] : after)
    if (before.count(name) == 0) changes += name + " is new; ";
  return changes;
}

bool IsTempName(const std::string& name) {
  return name.size() > 1 && name.front() == '.' && name.back() == '~';
}

bool HasTemp(const std::string& dir) {
  for (const std::string& name : ListDir(dir))
    if (IsTempName(name)) return true;
  return false;
}

std::vector<MacroSpec> Specs(std::initializer_list<const char*> runs) {
  std::vector<MacroSpec> macros;
  for (const char* run : runs) EXPECT_TRUE(ParseRun(run, &macros)) << run;
  return macros;
}

const std::string& Made(std::initializer_list<const char*> runs,
                        uint32_t seed) {
  std::string key = std::to_string(seed);
  for (const char* run : runs) key += std::string(" ") + run;
  static std::map<std::string, std::string> made;
  // The key is the seed, then the runs in order, such as "7 A.MAC=100,50"; only a new key
  // generates a file. Map nodes stay put, so references given out earlier remain valid as more are
  // added.
  auto [at, fresh] = made.try_emplace(key);
  if (fresh) at->second = MakeMacroFile(Specs(runs), seed);
  return at->second;
}

void MakeReadOnly(const std::string& path) {
  // Without any write permission; on Windows, the read-only attribute.
  std::error_code ec;
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::group_read |
                      fs::perms::others_read,
                  fs::perm_options::replace, ec);
  EXPECT_FALSE(ec) << path << ": " << ec.message();
}

void MakeDir(const std::string& path) {
  std::error_code ec;
  // create_directory gives false without an error for a folder already there, so that fails the
  // test too.
  EXPECT_TRUE(fs::create_directory(path, ec)) << path << ": " << ec.message();
}

bool MakeHardLink(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  EXPECT_FALSE(ec) << to << ": " << ec.message();
  return !ec;
}

bool WaitFor(const std::function<bool()>& ready) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is asked before the clock, so one that already holds succeeds at once.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const char* CopierName(Copier copier) {
  return copier == Copier::kKernel ? "kernel copy" : "buffered copy";
}

RunResult RunWith(const std::string& dir, const std::vector<std::string>& args,
                  Copier copier) {
  if (copier == Copier::kKernel) return RunBinary(dir, args);
  // The refusal is a flag in this process: set before the run starts, and cleared after it so that
  // later runs are not refused.
  RefuseKernelCopy(true);
  RunResult result = RunInProcess(dir, args);
  RefuseKernelCopy(false);
  return result;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string ErrorLine(const std::string& message) {
  return "\r\nERROR:  " + message + "\r\n";
}
