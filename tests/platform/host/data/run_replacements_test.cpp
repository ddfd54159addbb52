// What a run leaves at the outputs it put in place, once it ends: a run
// that succeeded keeps its own files and drops the old ones, a run that
// failed puts back the old ones with their side files (and removes the
// names it made), and a file another run put there meanwhile stays.
#include "platform/host/data/pending_output.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quor::data::PendingOutput;

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every file of the folder with its content.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = gpzu::test::ReadWholeFile(e.path());
  return files;
}

// Writes text (and a side file beside it, when side is given) as a new
// version of path and puts it in place.
void PutInPlace(const fs::path& path, const std::string& text, const std::string& side = "") {
  PendingOutput pending;
  ASSERT_TRUE(SUCCEEDED(pending.Reserve(path.string(), true)));
  Write(pending.Path(), text);
  if (!side.empty()) Write(pending.Path() + side, text + side);
  ASSERT_TRUE(SUCCEEDED(pending.Commit()));
}

TEST(RunReplacements, TheRunsEndDecidesWhichVersionStays) {
  gpzu::test::ScratchFolder dir("run-replacements");
  ASSERT_FALSE(dir.path().empty());
  using Listing = std::map<std::string, std::string>;
  const Listing old = {{"a.tif", "old a"}, {"a.tif.aux.xml", "old a side"}, {"b.tif", "old b"}};
  struct Case {
    const char* name;
    bool succeeded;
    bool twice;       // a.tif put in place a second time in the run
    bool otherAfter;  // another run replaces b.tif after this one put it in place
    Listing left;
  } cases[] = {
      {"a run that succeeds", true, false, false,
       {{"a.tif", "new a"}, {"a.tif.ovr", "new a.ovr"}, {"b.tif", "new b"}, {"c.tif", "new c"}}},
      {"a run that fails", false, false, false, old},
      {"a run that fails after writing an output twice", false, true, false, old},
      {"a run that fails after another replaced one", false, false, true,
       {{"a.tif", "old a"}, {"a.tif.aux.xml", "old a side"}, {"b.tif", "other b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    for (const auto& [name, text] : old) Write(dir.path() / name, text);
    quor::data::BeginRunReplacements();
    if (c.twice) PutInPlace(dir.path() / "a.tif", "first a", ".aux.xml");
    PutInPlace(dir.path() / "a.tif", "new a", ".ovr");
    PutInPlace(dir.path() / "b.tif", "new b");
    PutInPlace(dir.path() / "c.tif", "new c");  // a name the run makes
    if (c.otherAfter) {
      Write(dir.path() / "other", "other b");
      fs::rename(dir.path() / "other", dir.path() / "b.tif");
    }
    quor::data::EndRunReplacements(c.succeeded);
    EXPECT_EQ(Files(dir.path()), c.left);
  }
}

// Outside a run, a commit replaces at once and keeps nothing.
TEST(RunReplacements, OutsideARunNothingIsKept) {
  gpzu::test::ScratchFolder dir("run-replacements");
  ASSERT_FALSE(dir.path().empty());
  Write(dir.path() / "a.tif", "old a");
  PutInPlace(dir.path() / "a.tif", "new a");
  quor::data::EndRunReplacements(false);
  EXPECT_EQ(Files(dir.path()), (std::map<std::string, std::string>{{"a.tif", "new a"}}));
}

}  // namespace
