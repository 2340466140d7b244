// The manual page: it renders without a warning, and it names what the
// tool really prints and the layout it really reads.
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

// The page as plain text, every run of blanks and line breaks made one
// blank. Lines are set wide enough that nothing is broken or hyphenated.
std::string RenderedPage() {
  Shell shell =
      RunShell("groff -man -Tascii -P-cbou -rLL=4000n '" + kPage + "'");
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
  Shell shell = RunShell("groff -man -ww -z '" + kPage + "'");
  EXPECT_EQ(shell.status, 0);
  EXPECT_EQ(shell.out, "");
}

// Each message the tool can print appears in the page as the tool words
// it, with the page's placeholder for the name.
TEST(ManPageTest, NamesEveryMessageAsTheToolPrintsIt) {
  const std::string page = RenderedPage();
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
  for (const std::string& text : texts)
    EXPECT_NE(page.find(text), std::string::npos) << "missing: " << text;
}

// The examples of a listing and a check are what the tool prints, but
// for the runs of blanks that the page makes one.
TEST(ManPageTest, ShowsListingsAsTheToolPrintsThem) {
  const std::string page = RenderedPage();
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
  for (const std::string& line : lines)
    EXPECT_NE(page.find(squeezed(line)), std::string::npos)
        << "missing: " << line;
}

// Every form that the usage screen shows, in its fullest version where it
// shows one twice, stands in the page's synopsis and in the README's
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
  const std::string page = RenderedPage();
  const std::string page_synopsis =
      page.substr(0, page.find("DESCRIPTION"));
  std::ifstream in(std::filesystem::path(kPage).parent_path().parent_path() /
                   "README.md");
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  for (const auto& [word, form] : forms) {
    EXPECT_NE(page_synopsis.find(form), std::string::npos)
        << "not in the page's synopsis: " << form;
    EXPECT_NE(readme.find(form), std::string::npos)
        << "not in the README: " << form;
  }
}

// The layout in the page is the one the tool reads and writes.
TEST(ManPageTest, DescribesTheFileLayoutTheToolUses) {
  const std::string page = RenderedPage();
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
  for (const Field& f : fields) {
    std::string row = std::to_string(f.offset) + " " + std::to_string(f.size) +
                      " " + f.what;
    EXPECT_NE(page.find(row), std::string::npos) << "missing row: " << row;
  }
  const std::string facts[] = {
      "A macro header has " + std::to_string(kHeaderSize) + " bytes",
      "at most " + std::to_string(kMaxHeaders) + " headers and " +
          std::to_string(kMaxBulk) + " bytes of bulk",
  };
  for (const std::string& fact : facts)
    EXPECT_NE(page.find(fact), std::string::npos) << "missing: " << fact;
}

}  // namespace
