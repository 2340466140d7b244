// The manual page, as rendered for Linux and, with groff -rW1, for
// Windows (the zip's torvax.txt): each renders without a warning, names
// what the tool really prints and the layout it really reads, and the
// one for Windows speaks of Windows alone.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "library/format.h"
#include "support/messages.h"

namespace {

const std::string kPage =
    (std::filesystem::path(__FILE__).parent_path().parent_path() / "doc" /
     "torvax.1")
        .string();

struct Shell {
  int status = -1;
  std::string out;  // standard output and standard error together
};

Shell RunShell(const std::string& command) {
  Shell result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.out.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The two renderings: groff's options for each.
struct Rendering {
  const char* system;
  const char* options;
};
const Rendering kRenderings[] = {{"Linux", ""}, {"Windows", "-rW1"}};
const Rendering& kLinux = kRenderings[0];
const Rendering& kWindows = kRenderings[1];

// The page as plain text, every run of blanks and line breaks made one
// blank. Lines are set wide enough that nothing is broken or hyphenated.
std::string RenderedPage(const Rendering& rendering = kLinux) {
  Shell shell = RunShell(std::string("groff -man -Tascii -P-cbou -rLL=4000n ") +
                         rendering.options + " '" + kPage + "'");
  EXPECT_EQ(shell.status, 0) << shell.out;
  std::string text;
  for (char c : shell.out) {
    bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank) text += c;
    else if (!text.empty() && text.back() != ' ') text += ' ';
  }
  return text;
}

TEST(ManPageTest, RendersWithoutAWarning) {
  // groff comes with the CI's build tools; without it this fails.
  for (const Rendering& rendering : kRenderings) {
    Shell shell = RunShell(std::string("groff -man -ww -z ") +
                           rendering.options + " '" + kPage + "'");
    EXPECT_EQ(shell.status, 0) << rendering.system;
    EXPECT_EQ(shell.out, "") << rendering.system;
  }
}

// Each message the tool can print appears in both pages as the tool
// words it, with the page's placeholder for the name.
TEST(ManPageTest, NamesEveryMessageAsTheToolPrintsIt) {
  const std::string texts[] = {
      kTooManyInputs,
      InputNotFound("name"),
      UnableToReadFrom("name"),
      UnableToDelete("name"),
      UnableToOpen("name"),
      UnableToRename("name"),
      kUnableToOpenOutput,
      kUnableToWriteOutput,
      kUnableToOpenInput,
      kUnableToReadInput,
      kTooManyMacros,
      kTooMuchCode,
      MergingHeadersOf("name"),
      MergingBulkOf("name"),
      Splitting("library"),
      Writing("name"),
      NotInLibrary("name"),
      FolderNotFound("name"),
      kWouldBeWritten,
      kPassedOverExists,
      kPassedOverEarlier,
      kPassedOverNotPlain,
      kPassedOverDamaged,
      kCannotSplitTaken,
      kCannotSplitOutside,
      FileFault("library", "fault"),
      HeaderFault("library", "n", "name", "fault"),
      kNoCount,
      HeadersHeld("n", "count"),
      NameTooLong("n", std::to_string(kNameMax)),
      kNameEmpty,
      kNameNotPlain,
      RunAgain("n"),
      SameButForCase("n", "name"),
      OffsetBelow("x", "y"),
      RunStartsAt("x", "y"),
      CodeOutside("size", "x", "bulk"),
      Unclaimed("x", "y"),
  };
  for (const Rendering& rendering : kRenderings) {
    const std::string page = RenderedPage(rendering);
    for (const std::string& text : texts)
      EXPECT_NE(page.find(text), std::string::npos)
          << rendering.system << " page, missing: " << text;
  }
}

// The examples of a listing and a check are what the tool prints, but
// for the runs of blanks that the page makes one, in both pages.
TEST(ManPageTest, ShowsListingsAsTheToolPrintsThem) {
  auto squeezed = [](const std::string& line) {
    std::string text;
    for (char c : line)
      if (c != ' ' || text.empty() || text.back() != ' ') text += c;
    return text;
  };
  const std::string lines[] = {
      ListHeading("lib2.mcc", Summary(3, 7, 222)),
      ListedFile("EDIT.MAC", 3, 157, kWouldBeWritten),
      ListedFile("EDIT.MAC", 1, 5, kPassedOverEarlier),
      SoundLine("macros.mcc", Summary(2, 6, 217)),
      HeaderFault("lib2.mcc", "7", "EDIT.MAC", RunAgain("1")),
  };
  for (const Rendering& rendering : kRenderings) {
    const std::string page = RenderedPage(rendering);
    for (const std::string& line : lines)
      EXPECT_NE(page.find(squeezed(line)), std::string::npos)
          << rendering.system << " page, missing: " << line;
  }
}

// Every form that the usage screen shows, in its fullest version where it
// shows one twice, stands in both pages' synopsis and in the README's
// usage, spelt the same.
TEST(ManPageTest, ShowsEveryFormOfTheUsageScreen) {
  std::map<std::string, std::string> forms;  // by the word after TORVAX
  for (const std::string line : kUsageLines) {
    // "  To merge:  TORVAX ..." among the first ten, "    TORVAX ..." after.
    size_t at = line.find("TORVAX ");
    bool form_line = line.rfind("  To ", 0) == 0 || line.rfind("    TORVAX ", 0) == 0;
    if (!form_line || at == std::string::npos) continue;
    std::string form = "torvax " + line.substr(at + 7);
    forms[form.substr(7, form.find(' ', 7) - 7)] = form;
  }
  EXPECT_EQ(forms.size(), 6u);  // a merge and five switches
  std::ifstream in(std::filesystem::path(kPage).parent_path().parent_path() /
                   "README.md");
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  for (const auto& [word, form] : forms)
    EXPECT_NE(readme.find(form), std::string::npos)
        << "not in the README: " << form;
  for (const Rendering& rendering : kRenderings) {
    const std::string page = RenderedPage(rendering);
    const std::string page_synopsis =
        page.substr(0, page.find("DESCRIPTION"));
    for (const auto& [word, form] : forms)
      EXPECT_NE(page_synopsis.find(form), std::string::npos)
          << "not in the " << rendering.system << " page's synopsis: " << form;
  }
}

// The layout in both pages is the one the tool reads and writes.
TEST(ManPageTest, DescribesTheFileLayoutTheToolUses) {
  struct Field {
    size_t offset, size;
    std::string what;
  };
  const Field fields[] = {
      {0, kCountSize, "count of headers"},
      {kCountSize, kHeaderSize, "x count the macro headers"},
      {kNameField, kNameFieldSize, "file name: a length byte (0 to " +
                                       std::to_string(kNameMax) + ")"},
      {kBulkOffsetField, kCodeSizeField - 1 - kBulkOffsetField, "bulk offset"},
      {kCodeSizeField, 2, "code size"},
  };
  const std::string facts[] = {
      "A macro header has " + std::to_string(kHeaderSize) + " bytes",
      "at most " + std::to_string(kMaxHeaders) + " headers and " +
          std::to_string(kMaxBulk) + " bytes of bulk",
  };
  for (const Rendering& rendering : kRenderings) {
    const std::string page = RenderedPage(rendering);
    for (const Field& f : fields) {
      std::string row = std::to_string(f.offset) + " " +
                        std::to_string(f.size) + " " + f.what;
      EXPECT_NE(page.find(row), std::string::npos)
          << rendering.system << " page, missing row: " << row;
    }
    for (const std::string& fact : facts)
      EXPECT_NE(page.find(fact), std::string::npos)
          << rendering.system << " page, missing: " << fact;
  }
}

// Where the systems differ, each page says what its own does: the Linux
// page's passage stands in it and not in the page for Windows, and the
// Windows passage in the page for Windows and not in the Linux page.
TEST(ManPageTest, TheWindowsPageSaysWhatWindowsDoesInPlaceOfLinux) {
  struct Passage {
    const char* what;
    const char* linux_text;
    const char* windows_text;
  };
  const Passage passages[] = {
      {"a break", "broken off by Ctrl-C (SIGINT)",
       "broken off by Ctrl-C or Ctrl-Break, or by closing the console window"},
      {"other ends", "On any other signal that ends a process",
       "A run ended from outside, by taskkill /F"},
      {"what a stop leaves", "only a crash or SIGKILL can leave one behind",
       "only a crash, a run ended from outside (by taskkill /F or End task) "
       "or a power cut can leave one behind"},
      {"case in headers", "Names in headers are compared exactly",
       "Names in headers are compared as Windows compares file names, "
       "regardless of case"},
      {"case in lookups", "When several entries differ from the name only in case",
       "Names are found by the file system regardless of case in every script"},
      {"separators", "\\ in a name means /",
       "Both \\ and / separate folders, so work\\edit.mac and work/edit.mac "
       "name one file"},
      {"drives", "since there are no drive letters",
       "A drive letter means what it meant on DOS"},
      {"read-only", "no write permission bit at all is read-only, for root",
       "A file with the read-only attribute (attrib shows it as R) is read-only"},
      {"access", "A new library gets what the umask allows",
       "Its DACL (the security that icacls shows)"},
      {"taking turns", "open file description lock (flock)",
       "Every input is held open while torvax works"},
      {"a split's folder", "On xfs a split also makes",
       "It holds the folder that it writes into open from start to end"},
      {"power cuts", "and in lost+found", "among the files that chkdsk recovers"},
      {"line ends", "tr -d '\\r'",
       "PowerShell takes the output apart into lines itself"},
      {"exit status", "The shell's status for a run ended by a signal",
       "In cmd the status is %ERRORLEVEL%"},
      {"patterns", "(quote them from the shell)",
       "(neither cmd nor PowerShell expands them, so they need no quotes)"},
      {"quoting", "torvax /SPLIT 'work\\macros.mcc'",
       "torvax /SPLIT \"D:\\old macros\\macros.mcc\""},
      {"prompt", "$ torvax edit keys", "C:\\macros> torvax edit keys"},
      {"notes", "takes the same command line, prints the same lines",
       "and a folder on another machine as \\\\server\\share\\... too"},
      {"see also", "getfacl(1)", "attrib, icacls and chcp"},
  };
  const std::string linux_page = RenderedPage(kLinux);
  const std::string windows_page = RenderedPage(kWindows);
  for (const Passage& p : passages) {
    EXPECT_NE(linux_page.find(p.linux_text), std::string::npos)
        << p.what << ": the Linux page lacks: " << p.linux_text;
    EXPECT_EQ(windows_page.find(p.linux_text), std::string::npos)
        << p.what << ": the Windows page says: " << p.linux_text;
    EXPECT_NE(windows_page.find(p.windows_text), std::string::npos)
        << p.what << ": the Windows page lacks: " << p.windows_text;
    EXPECT_EQ(linux_page.find(p.windows_text), std::string::npos)
        << p.what << ": the Linux page says: " << p.windows_text;
  }
  // Nor does anything else in the page for Windows speak of what only
  // Linux has.
  for (const char* word : {"SIGINT", "SIGTERM", "SIGKILL", "umask", "root",
                           "flock", "ext4", "getfacl", "POSIX", "the shell",
                           "owner and group", "permission bits"}) {
    EXPECT_NE(linux_page.find(word), std::string::npos) << word;
    EXPECT_EQ(windows_page.find(word), std::string::npos)
        << "the Windows page says: " << word;
  }
}

}  // namespace
