// gpzu list, register, unregister and demo, run as a user runs them, each
// with a registry file of its own.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <nlohmann/json.hpp>


#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";
// Looked up as a JSON key under CLSID, so braces and capitals must match the registry file
// exactly.
const std::string kSlope = "{B94550C9-4EF8-4B81-B180-9F70921E3EFD}";

std::string ReadFile(const fs::path& p) { return gpzu::test::ReadWholeFile(p); }

// Blank lines inside the text are kept, but a final newline adds no empty entry: "a\n\nb\n" gives
// three lines. The line counts and indexes in the tests rest on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

using Result = gpzu::test::ProgramResult;

// GoogleTest builds a new fixture for each test, so a test starts without a registry file, while
// the commands within one test share the file and see each other's changes.
class GpzuCommands : public testing::Test {
 protected:
  GpzuCommands() {
    // EXPECT, because ASSERT returns from the function on failure and cannot be used in a
    // constructor.
    EXPECT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    registry_ = dir_ / "registry.json";
  }
  // Runs gpzu with the words given, the test's registry and any extra
  // variables; captures both output streams.
  Result Gpzu(const std::vector<std::string>& words, std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing entry alone, so a test may pass its own QUOR_REGISTRY.
    env.emplace("QUOR_REGISTRY", registry_.string());
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, dir_);
  }

  // Parsing throws on a missing or malformed file, so call this only after a command that should
  // have written a valid one.
  nlohmann::json Registry() { return nlohmann::json::parse(ReadFile(registry_)); }
  const fs::path& registry() const { return registry_; }
  const fs::path& dir() const { return dir_; }

 private:
  gpzu::test::ScratchFolder scratch_{"gpzu-e2e"};
  fs::path dir_, registry_;
};

// canonical resolves symbolic links and throws if the module does not exist; the tests compare
// this resolved path with what gpzu prints and stores.
std::string ModulePath() { return fs::canonical(kBin / "libGPZUFunctions.so").string(); }

// The added space makes the whole first word match, not just the start of a longer class name. The
// pointer returned points into lines, so the vector must outlive it unchanged; nullptr means no
// such row.
const std::string* Find(const std::vector<std::string>& lines, const std::string& first) {
  for (const auto& l : lines)
    if (l.rfind(first + " ", 0) == 0) return &l;
  return nullptr;
}

TEST_F(GpzuCommands, RegisterListAndUnregister) {
  Result reg = Gpzu({"register"});
  ASSERT_EQ(reg.exit, 0) << reg.err;
  EXPECT_EQ(reg.out, "registered 194 classes of " + ModulePath() + " in " + registry().string() + "\n");
  // auto copies the subtree out of the temporary document; a reference would dangle after this
  // statement.
  auto classes = Registry()["HKEY_CLASSES_ROOT"]["keys"]["CLSID"]["keys"];
  EXPECT_EQ(classes.size(), 194u);
  EXPECT_EQ(classes[kSlope]["keys"]["InprocServer32"]["values"][""]["data"], ModulePath());

  const std::string registered = ReadFile(registry());
  Result list = Gpzu({"list"});
  ASSERT_EQ(list.exit, 0) << list.err;
  EXPECT_EQ(ReadFile(registry()), registered);  // already registered: list only reads
  auto lines = Lines(list.out);
  // The heading, 186 tools, a blank line, the internal classes' heading
  // and column heading, their 8 rows and the summary.
  ASSERT_EQ(lines.size(), 1u + 186u + 3u + 8u + 1u) << list.out;
  EXPECT_EQ(lines.front().substr(0, 5), "CLASS");
  // Each class either is created or says why not; the summary counts them.
  size_t creatable = 0;
  // Index 0 is the heading, 1 to 186 the tools, 187 to 189 the blank line and two headings, 190 to
  // 197 the internal classes and 198 the summary, which the loop bound leaves out.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i >= 187 && i < 190) continue;  // the internal classes' headings
    const std::string& l = lines[i];
    // "yes" may end the row or be followed by padding and more text. The size check keeps l.size()
    // - 5 from wrapping round on a short line.
    bool yes = (l.size() >= 5 && l.compare(l.size() - 5, 5, "  yes") == 0) || l.find("  yes     ") != std::string::npos;
    EXPECT_TRUE(yes || l.find("  no (") != std::string::npos) << l;
    creatable += yes;
  }
  EXPECT_EQ(lines.back(), "186 tools and 8 internal classes in " + ModulePath() + ", " + std::to_string(creatable) +
                              " can be created");
  struct Row {
    const char* cls;
    const char* tool;
    const char* category;
  } rows[] = {
      {"GPZUSlope", "Slope", "tool"},
      {"GPZUViewshed2", "Viewshed2", "viewshed tool"},
      {"GPWeightedSum", "WeightedSum", "tool"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cls);
    const std::string* line = Find(lines, r.cls);
    ASSERT_NE(line, nullptr);
    std::istringstream words(*line);
    std::string cls, tool;
    words >> cls >> tool;
    EXPECT_EQ(tool, r.tool);
    EXPECT_NE(line->find(std::string("  ") + r.category + "  "), std::string::npos) << *line;
    EXPECT_TRUE(line->find("no (0x80040111 class not available)") != std::string::npos ||
                line->compare(line->size() - 5, 5, "  yes") == 0)
        << *line;
  }
  // Sorted by class name, without regard to case, in each part.
  auto name = [](const std::string& line) {
    std::string n = line.substr(0, line.find(' '));
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
  };
  // Strictly less, so a name listed twice fails too. The first pair is rows 1 and 2; the internal
  // classes below start with rows 190 and 191.
  for (size_t i = 2; i < 187; ++i) EXPECT_LT(name(lines[i - 1]), name(lines[i]));
  for (size_t i = 191; i + 1 < lines.size(); ++i) EXPECT_LT(name(lines[i - 1]), name(lines[i]));

  Result unreg = Gpzu({"unregister"});
  ASSERT_EQ(unreg.exit, 0) << unreg.err;
  // The CLSID key itself stays, with nothing under it.
  EXPECT_EQ(Registry()["HKEY_CLASSES_ROOT"], nlohmann::json::parse(R"({"keys": {"CLSID": {}}})"));
}

TEST_F(GpzuCommands, ListRegistersTheModuleWhenTheRegistryNamesNoneOfItsClasses) {
  ASSERT_FALSE(fs::exists(registry()));
  Result list = Gpzu({"list"});
  ASSERT_EQ(list.exit, 0) << list.err;
  EXPECT_EQ(Lines(list.out).size(), 199u);
  EXPECT_EQ(Registry()["HKEY_CLASSES_ROOT"]["keys"]["CLSID"]["keys"].size(), 194u);
}

TEST_F(GpzuCommands, ACorruptRegistryFileIsNamedAndLeftAlone) {
  const std::string corrupt = "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_CLASSES_ROOT\": 7";
  // The temporary stream closes at the end of the statement, so the text is on disk before gpzu
  // runs.
  std::ofstream(registry()) << corrupt;
  for (const char* command : {"register", "list"}) {
    SCOPED_TRACE(command);
    Result r = Gpzu({command});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(registry().string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("corrupt"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(registry()), corrupt);
  }
  EXPECT_NE(Gpzu({"register"}).err.find("SELFREG_E_CLASS"), std::string::npos);
}

TEST_F(GpzuCommands, DemoRegistersAndCountsTheClasses) {
  Result demo = Gpzu({"demo"});
  ASSERT_EQ(demo.exit, 0) << demo.err;
  EXPECT_NE(demo.out.find("194 classes, "), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find(" can be created"), std::string::npos) << demo.out;
}

TEST_F(GpzuCommands, AMissingModuleOrStrayArgumentsFailClearly) {
  const std::string missing = (dir() / "nowhere" / "libGPZUFunctions.so").string();
  Result r = Gpzu({"list"}, {{"GPZU_MODULE", missing}});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
  // Stray arguments give exit code 2, a module that cannot be loaded 1; neither run may create the
  // registry file.
  EXPECT_EQ(Gpzu({"register", "now"}).exit, 2);
  EXPECT_FALSE(fs::exists(registry()));
}

}  // namespace
