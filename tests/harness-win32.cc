// The harness on Windows. There is no fork: a child that runs the tool's
// entry is this test program started again, through a test-only entry
// that arms the faults it is handed and enters the tool. The tool itself
// has no such entry.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "main/entry.h"
#include "split/newfiles.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool in child processes and gathers file facts with Win32 calls. RunInProcess packs the
// shared-count handle, the new-file bounds, the faults and the arguments into a command line
// behind this flag and starts this program again; main there meets the flag before the test
// framework starts and gives the strings to EnterAsChild, which unpacks them by position. Writer
// and reader must therefore agree on the order of fields. RunBinary and RunOnConsole share Start
// with it but run another program. Wide and Narrow convert between the callers' byte strings and
// UTF-16.
constexpr wchar_t kChildFlag[] = L"--torvax-enter-tool";

std::wstring Wide(const std::string& text) {
  // Strict UTF-8 comes first; bytes that are not valid UTF-8, such as a lone E9, are read in the
  // ANSI page instead. Empty text converts to nothing in both rounds and falls through to the
  // empty string.
  for (UINT page : {CP_UTF8, CP_ACP}) {
    int n = MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0,
                                text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
    if (n <= 0) continue;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
    return wide;
  }
  return std::wstring();
}

std::string Narrow(const std::wstring& wide) {
  // The first call measures and the second fills. Lengths are passed explicitly, so no terminator
  // is counted in n.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                              nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), n, nullptr, nullptr);
  return text;
}

// One parameter as the C runtime and CommandLineToArgvW read it back.
std::wstring Quoted(const std::wstring& arg) {
  // Backslashes alone need no quoting, since they are special only before a quote. An empty
  // argument does need it, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring q = L"\"";
  for (size_t i = 0;; i++) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      slashes++;
    }
    if (i == arg.size()) {
      q.append(slashes * 2, L'\\');
      break;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself, so one
    // backslash and a quote come out as three backslashes and a quote. Before other characters
    // they stay as they are.
    if (arg[i] == L'"') q.append(slashes * 2 + 1, L'\\');
    else q.append(slashes, L'\\');
    q.push_back(arg[i]);
  }
  q.push_back(L'"');
  return q;
}

HANDLE InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, which a child's standard handles must be.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring FreshName(const char* what) {
  // The serial parts calls within one process, the process id parts processes running together,
  // and the tick count helps when an id is used again. Only a name is made; creating the file or
  // folder is left to the caller.
  static unsigned serial = 0;
  return (fs::temp_directory_path() /
          (std::string("torvax-") + what + "-" +
           std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(serial++) + "-" + std::to_string(GetTickCount64())))
      .wstring();
}

// Runs `program` with `args` in `dir`, its standard output and error
// caught in files (its output on `console` instead, when one is given),
// standard input the null device.
RunResult Start(const std::wstring& program, const std::vector<std::wstring>& args,
                const std::string& dir, HANDLE console = nullptr) {
  RunResult result;
  std::wstring out_path = FreshName("out"), err_path = FreshName("err");
  HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  if (console != nullptr) {
    CloseHandle(out);
    // The duplicate is inheritable whatever the caller's handle was, and can be closed below
    // without closing the caller's own. The output file already exists by now, so it reads back
    // empty.
    DuplicateHandle(GetCurrentProcess(), console, GetCurrentProcess(), &out, 0,
                    TRUE, DUPLICATE_SAME_ACCESS);
  }
  HANDLE err = InheritableFile(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  std::wstring line = Quoted(program);
  for (const std::wstring& a : args) line += L" " + Quoted(a);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  std::wstring wide_dir = Wide(dir);
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  // The program is named apart from the line, which avoids a search for it, and TRUE lets the
  // inheritable handles through.
  bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                                TRUE, 0, nullptr, wide_dir.c_str(), &si, &pi);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (started) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // Windows has no death by signal, so a crash also counts as exited, with the exception code as
    // its result: an access violation, 0xC0000005, becomes -1073741819.
    result.exited = true;
    result.code = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    ADD_FAILURE() << "cannot start " << Narrow(program) << ": " << GetLastError();
  }
  result.out = ReadFile(fs::path(out_path).string());
  result.err = ReadFile(fs::path(err_path).string());
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return result;
}

// The counts a child adds to, and the inheritable handle it maps them by.
HANDLE g_shared = nullptr;
// Set and cleared together with g_shared. While it is not null, RunInProcess hands the handle to
// its children.
int* g_shared_counts = nullptr;

// Two digits a byte, so "Az" becomes 417a and arbitrary bytes cross the command line without a
// code page touching them. The "-" stands for empty and cannot be mistaken for digits.
std::wstring Hex(const std::string& bytes) {
  std::wstring hex;
  const wchar_t* digits = L"0123456789abcdef";
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex.empty() ? L"-" : hex;
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The test-only entry: FLAG tally files bytes ms count
// {op nth error partial part hook}... args.
[[noreturn]] void EnterAsChild(const std::vector<std::string>& a) {
  // Places 0 and 1 hold the program's name and the flag. From here each read moves `at` on by one,
  // and at() throws if the list is too short.
  size_t at = 2;
  uintptr_t tally = std::stoull(a.at(at++));
  if (tally != 0) {
    // An inherited handle has the same value in the child as in the parent, so the number alone is
    // enough to map the counts.
    void* view = MapViewOfFile(reinterpret_cast<HANDLE>(tally),
                               FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) ExitProcess(126);
    HostFaultTally(static_cast<int*>(view));
  }
  HostFaultReset();
  // The new-file bounds a forked child would have inherited.
  g_new_file_settings.files = std::stoi(a.at(at++));
  g_new_file_settings.bytes = std::stoll(a.at(at++));
  g_new_file_settings.milliseconds = std::stoll(a.at(at++));
  g_new_file_settings.ramp = std::stoi(a.at(at++));
  int count = std::stoi(a.at(at++));
  // Each fault takes six fields, in the order in which RunInProcess pushes them.
  for (int i = 0; i < count; i++) {
    HostFault fault;
    fault.op = static_cast<HostOp>(std::stoi(a.at(at++)));
    fault.nth = std::stoi(a.at(at++));
    fault.error = std::stoi(a.at(at++));
    fault.partial = std::stoll(a.at(at++));
    fault.path_part = Unhex(a.at(at++));
    // A hook is a function of this same program: its place from the
    // program's start is the same in every process of it.
    uintptr_t hook = std::stoull(a.at(at++));
    if (hook != 0)
      fault.meanwhile = reinterpret_cast<void (*)()>(
          reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) + hook);
    HostFaultArm(fault);
  }
  // What is left belongs to the tool. RunTool must end the process itself, as this function is
  // declared not to return.
  RunTool(std::vector<std::string>(a.begin() + static_cast<long>(at), a.end()));
}

}  // namespace

Scratch::Scratch() {
  for (;;) {
    std::wstring name = FreshName("test");
    // Creation fails if the name exists, so success means the folder is new. A taken name leads to
    // another try with the next serial, and other errors abort.
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      dir = fs::path(name).string();
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
  }
}

RunResult RunBinary(const std::string& dir, const std::vector<std::string>& args,
                    const char* program) {
  std::vector<std::wstring> wide;
  for (const std::string& a : args) wide.push_back(Wide(a));
  return Start(Wide(program), wide, dir);
}

RunResult RunOnConsole(const std::string& dir, const std::vector<std::string>& args,
                       void* console) {
  std::vector<std::wstring> wide;
  for (const std::string& a : args) wide.push_back(Wide(a));
  // The output goes to the console, so the result's `out` is empty and the caller has to read the
  // console itself.
  return Start(Wide(TORVAX_BINARY), wide, dir, console);
}

RunResult RunInProcess(const std::string& dir, const std::vector<std::string>& args,
                       const std::vector<HostFault>& faults) {
  // Room for the longest path Windows allows, so a long build folder does not cut the name short.
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  std::vector<std::wstring> line = {
      kChildFlag,
      std::to_wstring(g_shared_counts != nullptr ? reinterpret_cast<uintptr_t>(g_shared) : 0),
  };
  // The bounds are read at the time of the call, so a test must set them before it starts the
  // child.
  line.push_back(std::to_wstring(g_new_file_settings.files));
  line.push_back(std::to_wstring(g_new_file_settings.bytes));
  line.push_back(std::to_wstring(g_new_file_settings.milliseconds));
  line.push_back(std::to_wstring(g_new_file_settings.ramp));
  line.push_back(std::to_wstring(faults.size()));
  for (const HostFault& f : faults) {
    line.push_back(std::to_wstring(static_cast<int>(f.op)));
    line.push_back(std::to_wstring(f.nth));
    line.push_back(std::to_wstring(f.error));
    line.push_back(std::to_wstring(f.partial));
    line.push_back(Hex(f.path_part));
    // The child may be loaded at another address, so the distance is sent: a hook at 0x140001230
    // in a program at 0x140000000 goes as 4656. Zero means no hook. The hook must lie in this
    // program, not in a DLL.
    uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    line.push_back(std::to_wstring(
        f.meanwhile != nullptr ? reinterpret_cast<uintptr_t>(f.meanwhile) - base : 0));
  }
  for (const std::string& a : args) line.push_back(Wide(a));
  return Start(std::wstring(self, n), line, dir);
}

int* MakeSharedCounts(size_t n) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  // INVALID_HANDLE_VALUE asks for memory backed by the paging file, which starts as zeros. The
  // globals hold one block, so free it before making the next.
  g_shared = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0,
                                static_cast<DWORD>(sizeof(int) * n), nullptr);
  if (g_shared == nullptr) std::abort();
  g_shared_counts = static_cast<int*>(
      MapViewOfFile(g_shared, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (g_shared_counts == nullptr) std::abort();
  return g_shared_counts;
}

// `counts` must be the pointer MakeSharedCounts returned; the view is unmapped whole, so the size
// is not needed. Clearing the globals makes later children get 0 for the handle.
void FreeSharedCounts(int* counts, size_t) {
  UnmapViewOfFile(counts);
  CloseHandle(g_shared);
  g_shared = nullptr;
  g_shared_counts = nullptr;
}

bool FactsOf(const std::string& path, EntryFacts* facts) {
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, and FILE_FLAG_OPEN_REPARSE_POINT opens
  // a link itself instead of its target. Asking for attributes alone, with full sharing, lets this
  // work while others have the file open.
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  bool ok = GetFileInformationByHandle(h, &info) &&
            GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(h);
  if (!ok) return false;
  EntryFacts& e = *facts;
  e = EntryFacts();
  DWORD a = info.dwFileAttributes;
  // The reparse bit is tested first, because a link to a folder carries the directory bit as well.
  e.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? 'l'
           : (a & FILE_ATTRIBUTE_DIRECTORY)   ? 'd'
                                              : 'f';
  // These are Windows attribute bits, not permission bits, so they do not compare with the modes
  // of the POSIX harness.
  e.mode = a;
  // Two 32-bit halves make the number: high 1 and low 2 give 4294967298. The cast must come before
  // the shift, or the high half would be lost.
  e.id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  e.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  e.changed_ns = basic.ChangeTime.QuadPart * 100;
  return true;
}

// A pipe's room on Windows is no byte count that a test could fill to
// the last byte, under wine least of all.
RunResult RunStalledAtOutput(const std::string&, const std::vector<std::string>&,
                             size_t, const std::function<void()>&, const char*) {
  ADD_FAILURE() << "no stalled output on Windows";
  return RunResult();
}

bool CanStallOutput() { return false; }

// Windows has no FIFO in a folder, and makes symbolic links only for the
// privileged.
bool MakeFifo(const std::string&) { return false; }
bool MakeSymlink(const std::string&, const std::string&) { return false; }

void SendOutputToError() {
  // This changes what later GetStdHandle calls return; C runtime streams already open keep their
  // old handle.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
}

// Under wine, a death test's child hands back an empty message however
// it writes to its standard error.
bool DeathTestsSeeOutput() { return false; }

fs::path FsPath(const std::string& name) {
  // The char8_t string tells the path that its bytes are UTF-8; a plain string would be read in
  // the ANSI page.
  return fs::path(std::u8string(name.begin(), name.end()));
}

namespace {

std::wstring InUnicode(const std::string& bytes, UINT page) {
  // A length of zero is an error to MultiByteToWideChar, so empty input is answered here. Unlike
  // Wide, this keeps to the one page it is given, and bad bytes do not make it try another.
  if (bytes.empty()) return std::wstring();
  int n = MultiByteToWideChar(page, 0, bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), n);
  return wide;
}

// The code page the tool writes lines to a file in: the child it runs as
// has the console of this process, if it has one.
UINT OutputPage() {
  // Zero means this process has no console; the system's OEM page is used then.
  UINT page = GetConsoleOutputCP();
  return page != 0 ? page : GetOEMCP();
}

}  // namespace

std::string DiskName(const std::string& header_name) {
  // The bytes are taken as OEM text and come back as UTF-8: in page 437, 82 is é and becomes C3
  // A9.
  return Narrow(InUnicode(header_name, CP_OEMCP));
}

std::string InOutputCodePage(const std::string& utf8) {
  std::wstring wide = InUnicode(utf8, CP_UTF8);
  if (wide.empty()) return std::string();
  // A letter that the page lacks is a "?", not a look-alike.
  UINT page = OutputPage();
  // With UTF-8 the call refuses WC_NO_BEST_FIT_CHARS as an invalid flag, so none is passed there.
  DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(page, flags, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()),
                      bytes.data(), n, nullptr, nullptr);
  return bytes;
}

std::string FromOutputCodePage(const std::string& bytes) {
  return Narrow(InUnicode(bytes, OutputPage()));
}

int main(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  // Tested before InitGoogleTest, so a child never runs the tests and the framework never sees the
  // child's arguments. They are taken from the wide command line because argv has already passed
  // through the ANSI page, where letters can be lost.
  if (wide != nullptr && wide_count >= 2 && std::wstring(wide[1]) == kChildFlag) {
    std::vector<std::string> args;
    // The first two strings are kept, since EnterAsChild counts its places from the program's
    // name.
    for (int i = 0; i < wide_count; i++) args.push_back(Narrow(wide[i]));
    EnterAsChild(args);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

bool HasPermissionBits() { return false; }
