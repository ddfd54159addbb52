#include "GPZUFunctions/mapalgebra/RescaleLog.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace GPZUFunc;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// A fresh folder under the test's temporary space, removed afterwards.
TEST(RescaleLogSwitch, VariableValues) {
  struct Case {
    const char* value;
    bool wanted;
  } cases[] = {
      {nullptr, false}, {"", false}, {"NO", false}, {"no", false}, {"No", false}, {"N", false}, {"n", false},
      {"0", true},      {"yes", true}, {"NO ", true}, {"NONE", true}, {"1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(RescaleLogWanted(c.value), c.wanted) << (c.value ? c.value : "(unset)");
}

TEST(RescaleLogSamples, CountAndStepByRange) {
  struct Case {
    double min, max;
    int32_t n;
    double step;
  } cases[] = {
      {0, 255, 1000, 0.256},  {0, 10, 1000, 0.01},    {2, 10, 1000, 0.009}, {0, 1500, 1501, 1.0},
      {0, 5000, 2500, 2.0004}, {0, 19999, 4102, 20000.0 / 4102}, {0, 99999, 4121, 100000.0 / 4121},
      {0.5, 0.5, 1000, 0.0},  // max <= 10 and min <= 1: one less than ceil(1)
  };
  for (const Case& c : cases) {
    double step = -1;
    EXPECT_EQ(RescaleSampleCount(c.min, c.max, &step), c.n) << c.min << ".." << c.max;
    EXPECT_DOUBLE_EQ(step, c.step) << c.min << ".." << c.max;
  }
  // Without statistics the range is +-DBL_MAX: the count saturates instead
  // of overflowing its 32 bits.
  double step = 0;
  EXPECT_EQ(RescaleSampleCount(-DBL_MAX, DBL_MAX, &step), 4226);
  EXPECT_GT(step, 0.0);
}

TEST(RescaleLogTexts, StatementsLinesAndReplacement) {
  EXPECT_EQ(FormatRescaleSampleStatement(L"[inRange]", 0.256, 0).str(), L"[inRange] = $$COLMAP * 0.25600000000000001 + 0.0");
  EXPECT_EQ(FormatRescaleSampleStatement(L"[inRange]", 1e-3, -4e-07).str(),
            L"[inRange] = $$COLMAP * 0.001 + -3.9999999999999998e-07");

  EXPECT_EQ(FormatRescaleTableLine(0.5f, 0.25f, 3.25f), "            0.5,            0.25,            3.25\n");
  EXPECT_EQ(FormatRescaleTableLine(2.0f, 0.75f, -FLT_MAX), "              2,              -1,              -1\n");

  struct Case {
    const wchar_t* text;
    const wchar_t* word;
    const wchar_t* with;
    const wchar_t* expected;
  } cases[] = {
      {L"CON([inFloat] > 2, [INFLOAT], 0)", L"[inFloat]", L"X", L"CON(X > 2, X, 0)"},
      {L"[a][a]", L"[A]", L"[inRange]", L"[inRange][inRange]"},
      {L"no match here", L"[x]", L"X", L"no match here"},
      {L"[in", L"[inFloat]", L"X", L"[in"},
      {L"abc", L"", L"X", L"abc"},
  };
  for (const Case& c : cases) {
    String out = L">";
    ReplaceNoCase(out, c.text, c.word, c.with);
    EXPECT_EQ(out.str(), std::wstring(L">") + c.expected);
  }

  EXPECT_EQ(FormatRescaleLogText(L"HEAD", L"LN([g1])", L"SCALE\n", L"1 + (LN([G1]) - 0)", L"[g1]").str(),
            L"HEAD\nF(X): Expression of trasnformation function (without scaling):\n  LN(X)\nSCALE\nExpression being "
            L"sent to execute:\n  1 + (LN(X) - 0)\n");
}

TEST(RescaleLogFiles, WrittenBesideTheOutputWithoutReplacingFiles) {
  gpzu::test::ScratchFolder dir("rescale-log");
  ASSERT_FALSE(dir.path().empty());
  const std::string base = dir / "rescaled.tif";
  String written;
  ASSERT_EQ(WriteRescaleLogFiles(String::FromUtf8(base), L"log text\n", {"a\n", "b\n"}, &written), S_OK);
  EXPECT_EQ(ReadFile(dir / "rescaled.txt"), "log text\n");
  EXPECT_EQ(ReadFile(dir / "rescaled.csv"), "a\nb\n");
  EXPECT_EQ(written.ToUtf8().value(), dir / "rescaled.txt");

  // The names are taken now (a user's file, or an earlier log): the next
  // free pair is used and the existing files keep their contents.
  ASSERT_EQ(WriteRescaleLogFiles(String::FromUtf8(base), L"second\n", {"c\n"}, &written), S_OK);
  EXPECT_EQ(ReadFile(dir / "rescaled.txt"), "log text\n");
  EXPECT_EQ(ReadFile(dir / "rescaled_1.txt"), "second\n");
  EXPECT_EQ(ReadFile(dir / "rescaled_1.csv"), "c\n");

  // A user's table alone also moves the pair, and a link in the log's place
  // is not followed.
  { std::ofstream(dir / "other.csv") << "mine"; }
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link.txt").c_str()), 0);
  ASSERT_EQ(WriteRescaleLogFiles(String::FromUtf8(dir / "other.img"), L"x", {}, nullptr), S_OK);
  EXPECT_EQ(ReadFile(dir / "other.csv"), "mine");
  EXPECT_FALSE(Exists(dir / "other.txt"));
  EXPECT_TRUE(Exists(dir / "other_1.txt"));
  ASSERT_EQ(WriteRescaleLogFiles(String::FromUtf8(dir / "link"), L"x", {}, nullptr), S_OK);
  EXPECT_FALSE(Exists(dir / "target"));
  EXPECT_TRUE(Exists(dir / "link_1.txt"));

  // A base without an extension gets them appended; a dot in a folder name
  // is no extension.
  ASSERT_EQ(mkdir((dir / "a.b").c_str(), 0700), 0);
  ASSERT_EQ(WriteRescaleLogFiles(String::FromUtf8(dir / "a.b/grid"), L"x", {}, nullptr), S_OK);
  EXPECT_TRUE(Exists(dir / "a.b/grid.txt"));

  // No folder to write in: a failure, nothing else.
  EXPECT_EQ(WriteRescaleLogFiles(String::FromUtf8(dir / "missing/out.tif"), L"x", {}, nullptr), E_FAIL);
  EXPECT_EQ(WriteRescaleLogFiles(L"", L"x", {}, nullptr), E_FAIL);
}

TEST(RescaleLogFiles, FoldersAreTheUsersOwn) {
  gpzu::test::ScratchFolder dir("rescale-log");
  ASSERT_FALSE(dir.path().empty());
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const std::string keepXdg = oldXdg ? oldXdg : "";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const String folder = RescaleLogFolder();
  EXPECT_EQ(folder.ToUtf8().value(), dir / "data/Virelan");
  struct stat st{};
  ASSERT_EQ(stat((dir / "data/Virelan").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  if (oldXdg)
    setenv("XDG_DATA_HOME", keepXdg.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");

  // The fallback starts in the home folder, and can be set.
  const char* home = std::getenv("HOME");
  if (home && *home) {
    const std::string fallback = RescaleLogFallbackPath().ToUtf8().value();
    EXPECT_EQ(fallback.rfind(std::string(home) + "/", 0), 0u) << fallback;
  }
  SetRescaleLogFallbackPath(L"/elsewhere/log.txt");
  EXPECT_EQ(RescaleLogFallbackPath().str(), L"/elsewhere/log.txt");
}

}  // namespace
