#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>


namespace fs = std::filesystem;

Scratch::Scratch() {
  std::string base = fs::temp_directory_path() / "torvax-test-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) std::abort();
  dir = name.data();
}

Scratch::~Scratch() {
  // Folders a test made read-only must be opened up again to be removed.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all,
                      fs::perm_options::add, ec);
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Files Snapshot(const std::string& dir) {
  Files files;
  for (const std::string& name : ListDir(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    files[name] = S_ISREG(st.st_mode)
                      ? ReadFile(path)
                      : "<kind " + std::to_string(st.st_mode & S_IFMT) + ">";
  }
  return files;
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
  auto [at, fresh] = made.try_emplace(key);
  if (fresh) at->second = MakeMacroFile(Specs(runs), seed);
  return at->second;
}

namespace {

// Runs `child` in a forked process with its output caught in files.
template <typename Child>
RunResult Fork(const std::string& dir, Child child) {
  std::string out_path = fs::temp_directory_path() / "torvax-out-XXXXXX";
  std::string err_path = fs::temp_directory_path() / "torvax-err-XXXXXX";
  int out_fd = mkstemp(out_path.data());
  int err_fd = mkstemp(err_path.data());
  pid_t pid = fork();
  if (pid == 0) {
    int in_fd = open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    child();
    _exit(127);
  }
  RunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  close(out_fd);
  close(err_fd);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

}  // namespace

RunResult RunBinary(const std::string& dir,
                    const std::vector<std::string>& args) {
  return Fork(dir, [&] {
    std::vector<char*> argv;
    std::string program = TORVAX_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
  });
}

RunResult RunInProcess(const std::string& dir,
                       const std::vector<std::string>& args,
                       const std::vector<HostFault>& faults) {
  return Fork(dir, [&] {
    HostFaultReset();
    for (const HostFault& fault : faults) HostFaultArm(fault);
    EnterTool(args);
  });
}

RunResult RunStalledAtOutput(const std::string& dir,
                             const std::vector<std::string>& args,
                             size_t free_room,
                             const std::function<void()>& meanwhile,
                             const char* tool) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  // Writes that fit in the last page are joined to it; a line that does
  // not fit waits for a page to be read empty.
  long page = sysconf(_SC_PAGESIZE);
  fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(page));
  long pages = fcntl(fds[1], F_GETPIPE_SZ) / page;
  std::string filler(static_cast<size_t>(page), '#');
  size_t filled = 0;
  for (long i = 0; i < pages; i++) {
    size_t n = i + 1 < pages ? filler.size() : filler.size() - free_room;
    if (write(fds[1], filler.data(), n) != static_cast<ssize_t>(n))
      return result;
    filled += n;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(fds[1], 1);
    dup2(null_fd, 2);
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<std::string> copies = args;
    std::string program = tool;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  meanwhile();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.out = out.substr(std::min(filled, out.size()));
  return result;
}

bool WaitFor(const std::function<bool()>& ready) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string ErrorLine(const std::string& message) {
  return "\r\nERROR:  " + message + "\r\n";
}
