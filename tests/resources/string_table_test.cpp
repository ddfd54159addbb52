/*
 * Checks the string and binary resource tables as the code holds them, then the CMake script that
 * generates string tables. The table tests read the arrays directly, and lookups by id go through
 * a binary search that relies on the ascending order one of those tests checks. The generator
 * tests write a small input to a scratch folder, run the script in a child process and compare its
 * exit status, messages and generated source. They do not touch the built table, so either half
 * can fail alone.
 */
#include "GPZUFunctions/resources/string_table.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Binary search by id, so it finds entries reliably only while the table is sorted. The search
// stops at the first id not below the one asked for; the equality check turns a near miss into
// null.
const wchar_t* Text(uint32_t id) {
  const auto table = gpzu::StringTable();
  const auto it = std::lower_bound(table.begin(), table.end(), id,
                                   [](const quor::StringResource& r, uint32_t i) { return r.id < i; });
  return it != table.end() && it->id == id ? it->text : nullptr;
}

TEST(StringTable, IsSortedUniqueAndInRange) {
  const auto table = gpzu::StringTable();
  ASSERT_FALSE(table.empty());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].id);
    EXPECT_GE(table[i].id, 3001u);
    EXPECT_LE(table[i].id, 3536u);
    // Fatal, unlike the range checks, because the next line reads the first character through this
    // pointer.
    ASSERT_NE(table[i].text, nullptr);
    EXPECT_NE(table[i].text[0], L'\0');
    if (i > 0) {
      // Strictly less, so one comparison catches both a wrong order and a repeated id.
      EXPECT_LT(table[i - 1].id, table[i].id);
    }
  }
}

TEST(StringTable, HoldsTheSystemsTextsExactly) {
  const struct {
    uint32_t id;
    const wchar_t* text;
  } cases[] = {
      {3096,
       L"Too many sightlines. Possible workarounds: reduce number of observers, increase cell size, "
       L"reduce analysis extent using Outer Radius parameter."},
      {3098, L"Cannot create perimeter buffer for an observer point"},
      {3067, L"Creating geodesic viewshed for %d observer(s)..."},
      {3069, L"Finding a GPU..."},
      {3482, L"Creating geodesic grid index for observer group %d"},
      {3129, L"Input raster"},
      {3232, L"Output raster"},
      {3016, L"Analysis type"},
      {3498, L"Source Characteristics"},
      {3533, L"Region growth and search parameters"},
      // Two blanks after the full stop, a trailing blank, brackets, a literal %.
      {3510, L"Calculating default geodesic search radius.  Scanning %d features..."},
      {3105, L"Cannot open value dataset: "},
      {3462, L"Spectral Detail [1..20]"},
      {3523, L"Shape/Utility tradeoff (%)"},
      {3453, L"%1!s!: Syntax error at location %2!d! (around %3!s!) of expression %4!s!."},
      // Two lines joined by a line feed.
      {3402,
       L"The input raster minimum (%.17g) is out of range.\nTo ensure a correct reclassification, edit "
       L"ranges or use a different precision settings in the Reclassification dialog box."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const wchar_t* text = Text(c.id);
    // A missing id ends the whole test here, so later cases are not tried.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
  }
  // Ids that the module never uses have no entry.
  EXPECT_EQ(Text(3000), nullptr);
  // Unlike 3000, this id lies inside the permitted range: the search lands on a later entry, whose
  // id differs, and gives null.
  EXPECT_EQ(Text(3276), nullptr);
}

// The GPU programs, both widths, when the build had the device compiler;
// none otherwise.
TEST(BinaryResources, AreTheGpuProgramsOfBothWidthsOrNone) {
  const auto r = gpzu::BinaryResources();
  ASSERT_TRUE(r.empty() || r.size() == 2u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].type, 412u);
    // The order counts too: 3476 must come first and 3478 second.
    EXPECT_EQ(r[i].id, i == 0 ? 3476u : 3478u);
    EXPECT_NE(r[i].data, nullptr);
    EXPECT_GT(r[i].size, 0u);
  }
}

// Runs the generator on a small text file; returns its exit status and puts
// its output (messages) and the generated source into the arguments.
int RunGenerator(const std::string& input, std::string& messages, std::string& source) {
  gpzu::test::ScratchFolder dir("strings-gen");
  if (dir.path().empty()) return -1;
  const std::string in = dir / "strings.txt";
  const std::string out = dir / "out.cpp";
  // The temporary stream closes at the end of this statement, so the input is fully on disk before
  // the generator starts. Binary mode keeps line ends such as \r\n as given.
  std::ofstream(in, std::ios::binary) << input;
  // The definitions stand before -P because CMake needs them set before it runs the script. The
  // pipe carries standard output alone, so 2>&1 is what brings the error messages into it.
  const std::string command = std::string("\"") + GPZU_CMAKE_COMMAND + "\" -DIN=" + in + " -DOUT=" + out +
                              " -DKIND=strings -P \"" + GPZU_SOURCE_DIR + "/cmake/GenTextTable.cmake\" 2>&1";
  messages.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) messages.append(buffer, n);
  const int status = pclose(pipe);
  std::ostringstream generated;
  // Must run before the scratch folder goes out of scope. If the generator wrote no file, nothing
  // is inserted and the source comes back empty.
  generated << std::ifstream(out).rdbuf();
  source = generated.str();
  // A child ended by a signal has no exit status and gives -1, as a failure to start does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StringTableGenerator, RefusesBadLinesWithFileAndLine) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"# heading\n3001\tA\n\n3001\tB\n", "strings.txt:4: id 3001 repeats the entry of line 2"},
      {"3000\tA\n", "strings.txt:1: id 3000 is outside 3001-3536"},
      {"3001\tA\n3537\tB\n", "strings.txt:2: id 3537 is outside 3001-3536"},
      {"3001 A\n", "strings.txt:1: malformed line"},
      {"x3001\tA\n", "strings.txt:1: malformed line"},
      {"03001\tA\n", "strings.txt:1: id 03001 has a leading zero"},
      {"3001\t\n", "strings.txt:1: id 3001 has an empty text"},
      {"3001\tA\tB\n", "strings.txt:1: id 3001: a tab in the text"},
      {"3001\tend\\\n", "strings.txt:1: id 3001: unknown escape"},
      {"3001\t\\x41\n", "strings.txt:1: id 3001: unknown escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string messages, source;
    EXPECT_NE(RunGenerator(c.input, messages, source), 0);
    // A run that never started also returns nonzero, so this message is what proves that the line
    // itself was refused.
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
}

TEST(StringTableGenerator, SortsAndKeepsListAndQuoteCharacters) {
  std::string messages, source;
  // The ids arrive in descending order and the first line ends in \r\n, which must not leak into
  // its text. Semicolons and square brackets are special in CMake lists.
  ASSERT_EQ(RunGenerator("3010\tb\r\n3002\ta;b [c] \"q\" \\\\ \\t \\n\n", messages, source), 0) << messages;
  // The quotes gain a backslash for the C++ literal, while the escapes already in the input pass
  // through unchanged.
  const size_t first = source.find("{3002, L\"a;b [c] \\\"q\\\" \\\\ \\t \\n\"},");
  const size_t second = source.find("{3010, L\"b\"},");
  EXPECT_NE(first, std::string::npos) << source;
  EXPECT_NE(second, std::string::npos) << source;
  // A missing second entry would give npos, the largest value, and pass here, so the checks above
  // are needed as well.
  EXPECT_LT(first, second);
}

}  // namespace
