// Every tool of the class table under the host's rules, through the gpzu
// program: each tool's small case (cases.h) runs in folders of its own and
// must make outputs that open in the format their names say, refuse to
// replace them without --overwrite and replace them whole with it, and
// leave nothing beside its inputs, in the temporary folder or in the
// current folder.
#include "tests/gpzu/conformance/cases.h"
#include "platform/host/data/drivers.h"
#include "tests/gpzu/conformance/inputs.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using gpzu::conformance::ToolCase;
using gpzu::test::ProgramResult;

const fs::path kGpzu = fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu";

// The class names of the module's class table, in its order.
#define GPZU_CLASS(name, clsid, category, kind, type) #name,
constexpr const char* kClassNames[] = {
#include "GPZUFunctions/module/class_table.def"
};
#undef GPZU_CLASS

// The name `gpzu run` takes for a class: its name without the "GPZU" or
// "GP" prefix; a class without either prefix is internal and keeps its
// whole name (the host has no tool of it to run).
std::string ToolName(const std::string& cls) {
  for (const std::string prefix : {"GPZU", "GP"})
    if (cls.size() > prefix.size() && cls.compare(0, prefix.size(), prefix) == 0) return cls.substr(prefix.size());
  return cls;
}

std::vector<ToolCase> AllCases() {
  std::vector<ToolCase> all;
  for (auto family : {gpzu::conformance::MapAlgebraCases, gpzu::conformance::ClassificationCases,
                      gpzu::conformance::EngineCases, gpzu::conformance::CatalogueCases}) {
    std::vector<ToolCase> cases = family();
    all.insert(all.end(), cases.begin(), cases.end());
  }
  return all;
}

TEST(ConformanceCases, EveryClassHasExactlyOneCase) {
  std::map<std::string, int> count;
  for (const char* cls : kClassNames) count[ToolName(cls)] = 0;
  ASSERT_EQ(count.size(), std::size(kClassNames)) << "two classes share a tool name";
  std::vector<ToolCase> cases = AllCases();
  for (const ToolCase& c : cases) {
    auto it = count.find(c.tool);
    if (it == count.end())
      ADD_FAILURE() << "the case of \"" << c.tool << "\" names no class of the class table";
    else
      ++it->second;
  }
  for (const auto& [tool, n] : count)
    EXPECT_EQ(n, 1) << "\"" << tool << "\" has " << n << " cases; every class has exactly one";
}

// Where a features case reads its feature inputs from and writes its
// feature and table outputs to.
enum class Features { kShapefile, kOwnPackage, kLayerOfPackage };

struct Variant {
  ToolCase toolCase;
  Features features = Features::kShapefile;
  std::string name;  // the test's name: the tool, with the variant after it
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// The feature inputs that MakeInputs writes in all three forms.
constexpr const char* kFeatureInputs[] = {"pts", "polys", "lines"};

// The package that the layer variant writes its feature and table outputs
// into.
constexpr const char* kOutputPackage = "out.gpkg";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// "{out}/NAME.shp" or "{out}/NAME.dbf" in the form of the variant.
void RewriteFeatureOutputs(std::string& text, Features features) {
  if (features == Features::kShapefile) return;
  for (size_t at = text.find("{out}/"); at != std::string::npos; at = text.find("{out}/", at + 1)) {
    const size_t name = at + 6;
    size_t end = name;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    if (text.compare(end, 4, ".shp") != 0 && text.compare(end, 4, ".dbf") != 0) continue;
    const std::string stem = text.substr(name, end - name);
    text.replace(name, end + 4 - name,
                 features == Features::kOwnPackage ? stem + ".gpkg" : std::string(kOutputPackage) + "/" + stem);
  }
}

// A word of the case in the form of the variant. The setup runs stay as
// they are: they only make inputs, and their own cases run the variants.
std::string Rewrite(std::string text, Features features) {
  if (features == Features::kShapefile) return text;
  for (const char* name : kFeatureInputs)
    ReplaceAll(text, std::string("{in}/") + name + ".shp",
               features == Features::kOwnPackage ? std::string("{in}/") + name + ".gpkg"
                                                 : std::string("{in}/layers.gpkg/") + name);
  RewriteFeatureOutputs(text, features);
  return text;
}

ToolCase InVariant(ToolCase c, Features features) {
  for (std::string& w : c.args) w = Rewrite(w, features);
  for (std::string& o : c.outputs) o = Rewrite(o, features);
  for (auto& [name, content] : c.files) content = Rewrite(content, features);
  return c;
}

std::vector<Variant> AllVariants() {
  std::vector<Variant> variants;
  std::set<std::string> names;
  auto add = [&](const ToolCase& c, Features features, const std::string& suffix) {
    std::string name = c.tool + suffix;
    // A tool with two cases fails EveryClassHasExactlyOneCase; its tests
    // still need names of their own.
    for (int n = 2; !names.insert(name).second; ++n) name = c.tool + suffix + "_" + std::to_string(n);
    variants.push_back({InVariant(c, features), features, name});
  };
  for (const ToolCase& c : AllCases()) {
    add(c, Features::kShapefile, "");
    if (c.features && c.whyNot.empty()) {
      add(c, Features::kOwnPackage, "_gpkg");
      add(c, Features::kLayerOfPackage, "_layer");
    }
  }
  return variants;
}

// Every file under dir by its path below dir, with its content; folders as
// "folder", links as "link".
using Listing = std::map<std::string, std::string>;

Listing List(const fs::path& dir) {
  Listing files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), dir).string();
    files[name] = it->is_symlink() ? "link"
                  : it->is_regular_file() ? gpzu::test::ReadWholeFile(it->path())
                                          : "folder";
  }
  return files;
}

// What changed from before to after, as "made a, removed b, changed c";
// empty when nothing did.
std::string Changes(const Listing& before, const Listing& after) {
  std::string made, removed, changed;
  auto add = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
  for (const auto& [name, content] : after) {
    auto it = before.find(name);
    if (it == before.end())
      add(made, name);
    else if (it->second != content)
      add(changed, name);
  }
  for (const auto& [name, content] : before)
    if (!after.count(name)) add(removed, name);
  std::string all;
  for (auto [what, list] : {std::pair{"made ", &made}, {"removed ", &removed}, {"changed ", &changed}})
    if (!list->empty()) all += (all.empty() ? "" : "; ") + std::string(what) + *list;
  return all;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct CloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, CloseDataset>;

// Why the output does not open as the format its name says; empty when it
// does.
std::string WhyNotWhole(const std::string& output) {
  // "file.gpkg/layer": that layer of a GeoPackage.
  if (size_t at = Lower(output).rfind(".gpkg/"); at != std::string::npos) {
    const std::string file = output.substr(0, at + 5), layer = output.substr(at + 6);
    Dataset ds(GDALDataset::Open(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!ds) return "does not open as a vector dataset";
    if (std::string(ds->GetDriver()->GetDescription()) != "GPKG")
      return std::string("opens as ") + ds->GetDriver()->GetDescription() + ", not GPKG";
    if (!ds->GetLayerByName(layer.c_str())) return "has no layer \"" + layer + "\"";
    return "";
  }
  struct Format {
    const char* extension;
    const char* driver;
    unsigned kind;
  };
  static constexpr Format kFormats[] = {
      {".tif", "GTiff", GDAL_OF_RASTER},      {".img", "HFA", GDAL_OF_RASTER},
      {".shp", nullptr, GDAL_OF_VECTOR},      {".dbf", nullptr, GDAL_OF_VECTOR},
      {".gpkg", "GPKG", GDAL_OF_VECTOR | GDAL_OF_RASTER}, {".csv", "CSV", GDAL_OF_VECTOR},
      {".geojson", "GeoJSON", GDAL_OF_VECTOR},
  };
  const std::string extension = Lower(fs::path(output).extension().string());
  for (const Format& f : kFormats) {
    if (extension != f.extension) continue;
    // null: the vector driver that creates files of the extension.
    const GDALDriver* byExtension = f.driver ? nullptr : quor::data::VectorDriverFor(f.extension + 1);
    const char* driver = f.driver ? f.driver : byExtension ? byExtension->GetDescription() : "";
    const char* drivers[] = {driver, nullptr};
    Dataset ds(static_cast<GDALDataset*>(GDALOpenEx(output.c_str(), f.kind | GDAL_OF_READONLY, drivers, nullptr,
                                                    nullptr)));
    if (!ds) return std::string("does not open as ") + driver;
    if (f.kind == GDAL_OF_VECTOR && ds->GetLayerCount() < 1) return "has no layer";
    if (f.kind == GDAL_OF_RASTER && ds->GetRasterCount() < 1) return "has no band";
    // A GeoTIFF output is stored tiled and compressed unless a setting says
    // otherwise, which no case does.
    if (std::string(driver) == "GTiff") {
      int bx = 0, by = 0;
      ds->GetRasterBand(1)->GetBlockSize(&bx, &by);
      if (bx != by || bx % 16 != 0) return "is not tiled (blocks " + std::to_string(bx) + " x " + std::to_string(by) + ")";
      if (!ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE")) return "is not compressed";
    }
    return "";
  }
  std::error_code ec;
  if (!fs::is_regular_file(output, ec)) return "is not there";
  if (fs::file_size(output, ec) == 0) return "is empty";
  return "";
}

std::string Said(const ProgramResult& r) { return "exit " + std::to_string(r.exit) + "\n" + r.out + r.err; }

class Conformance : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    for (const char* name : {"in", "out", "cwd", "tmp", "run"}) fs::create_directories(scratch_.path() / name);
    in_ = scratch_.path() / "in", out_ = scratch_.path() / "out";
    cwd_ = scratch_.path() / "cwd", tmp_ = scratch_.path() / "tmp", run_ = scratch_.path() / "run";
    // Each case is a process of its own under ctest; its runs start in a
    // current folder of their own.
    previous_ = fs::current_path();
    fs::current_path(cwd_);
  }
  void TearDown() override { fs::current_path(previous_); }

  std::string Fill(std::string word) const {
    ReplaceAll(word, "{in}", in_.string());
    ReplaceAll(word, "{out}", out_.string());
    return word;
  }

  ProgramResult Gpzu(const std::vector<std::string>& words) const {
    std::vector<std::string> filled = {"run"};
    for (const std::string& w : words) filled.push_back(Fill(w));
    return gpzu::test::RunProgram(kGpzu, filled, {{"TMPDIR", tmp_.string()}, {"QUOR_REGISTRY", registry_}}, run_);
  }

  // The case's run, with --overwrite when asked.
  ProgramResult Run(const ToolCase& c, bool overwrite) const {
    std::vector<std::string> words = {c.tool};
    words.insert(words.end(), c.args.begin(), c.args.end());
    if (overwrite) words.push_back("--overwrite");
    return Gpzu(words);
  }

  // The temporary and current folders are empty after a run.
  void ExpectNothingLeft(const std::string& run) const {
    EXPECT_EQ(Changes({}, List(tmp_)), "") << "in TMPDIR after " << run;
    EXPECT_EQ(Changes({}, List(cwd_)), "") << "in the current folder after " << run;
  }

  void ExpectOutputsWhole(const ToolCase& c, const std::string& run) const {
    for (const std::string& output : c.outputs)
      EXPECT_EQ(WhyNotWhole(Fill(output)), "") << output << " after " << run;
  }

  // Why the case cannot run in this variant; empty when it can. A case
  // that cannot join has no package variants.
  const std::string& WhyNot() const {
    const ToolCase& c = GetParam().toolCase;
    const Features features = GetParam().features;
    return features == Features::kOwnPackage      ? c.gpkgWhyNot
           : features == Features::kLayerOfPackage ? c.layerWhyNot
                                                   : c.whyNot;
  }

  // The suite's inputs, the case's files and its setup runs' outputs in in_.
  void MakeCaseInputs(const ToolCase& c) const {
    GDALAllRegister();
    gpzu::conformance::MakeInputs(in_);
    for (const auto& [name, content] : c.files) {
      std::ofstream file(in_ / name, std::ios::binary);
      ASSERT_TRUE(file << Fill(content)) << "cannot write " << name;
    }
    for (size_t i = 0; i < c.setup.size(); ++i) {
      ProgramResult r = Gpzu(c.setup[i]);
      ASSERT_EQ(r.exit, 0) << "setup run " << i + 1 << " in " << in_.string() << ": " << Said(r);
      ExpectNothingLeft("setup run " + std::to_string(i + 1));
    }
  }

  // The case run once with its inputs and outputs in the folders given
  // (named outside ASCII): it succeeds, makes each output whole and leaves
  // the inputs and the temporary folders as they were. The listing of the
  // inputs before the run comes back for later runs.
  Listing RunsWholeIn(const ToolCase& c, const char* inputs, const char* outputs) {
    in_ = scratch_.path() / inputs, out_ = scratch_.path() / outputs;
    fs::create_directories(in_);
    fs::create_directories(out_);
    MakeCaseInputs(c);
    if (HasFatalFailure()) return {};
    const Listing before = List(in_);
    ProgramResult r = Run(c, false);
    EXPECT_EQ(r.exit, 0) << Said(r);
    if (r.exit != 0) return before;
    ExpectOutputsWhole(c, "the run");
    EXPECT_EQ(Changes(before, List(in_)), "") << "beside the inputs after the run";
    ExpectNothingLeft("the run");
    return before;
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-conformance"};
  fs::path in_, out_, cwd_, tmp_, run_, previous_;
  std::string registry_ = (scratch_.path() / "registry.json").string();
};

TEST_P(Conformance, FollowsTheHostsRules) {
  const ToolCase& c = GetParam().toolCase;
  if (const std::string& whyNot = WhyNot(); !whyNot.empty()) GTEST_SKIP() << whyNot;
  ASSERT_NO_FATAL_FAILURE(MakeCaseInputs(c));
  const Listing inputs = List(in_);

  // The run succeeds and makes its outputs.
  ProgramResult first = Run(c, false);
  ASSERT_EQ(first.exit, 0) << Said(first);
  ExpectOutputsWhole(c, "the first run");
  EXPECT_EQ(Changes(inputs, List(in_)), "") << "beside the inputs after the first run";
  ExpectNothingLeft("the first run");

  // Without --overwrite it fails and the outputs stay as they are.
  const Listing made = List(out_);
  ProgramResult again = Run(c, false);
  EXPECT_NE(again.exit, 0) << "a second run without --overwrite succeeded: " << Said(again);
  EXPECT_EQ(Changes(made, List(out_)), "") << "in the outputs' folder after a run without --overwrite";
  EXPECT_EQ(Changes(inputs, List(in_)), "") << "beside the inputs after a run without --overwrite";
  ExpectNothingLeft("a run without --overwrite");

  // With --overwrite the outputs are made again, whole.
  ProgramResult replaced = Run(c, true);
  ASSERT_EQ(replaced.exit, 0) << "with --overwrite: " << Said(replaced);
  ExpectOutputsWhole(c, "the run with --overwrite");
  EXPECT_EQ(Changes(inputs, List(in_)), "") << "beside the inputs after the run with --overwrite";
  ExpectNothingLeft("the run with --overwrite");
}

// The first input of the case's words that is a file of {in} with the
// extension (".shp", ".tif"), as "{in}/NAME.ext"; empty when none is.
std::string FirstInput(const ToolCase& c, const std::string& extension) {
  for (const std::string& word : c.args)
    for (size_t at = word.find("{in}/"); at != std::string::npos; at = word.find("{in}/", at + 1)) {
      size_t end = at + 5;
      while (end < word.size() && (std::isalnum(static_cast<unsigned char>(word[end])) || word[end] == '_')) ++end;
      if (word.compare(end, extension.size(), extension) == 0) return word.substr(at, end + extension.size() - at);
    }
  return "";
}

// An output that is a file of an input dataset other than its main file (a
// Shapefile's .dbf, a raster's overviews) is refused before the run, even
// with --overwrite, naming the input; the input stays as it was.
TEST_P(Conformance, RefusesAFileOfAnInputAsOutput) {
  const ToolCase& c = GetParam().toolCase;
  if (!c.whyNot.empty() || GetParam().features != Features::kShapefile)
    GTEST_SKIP() << "the Shapefile variant of a case that joins";
  // The word that names the first output.
  auto named = std::find_if(c.args.begin(), c.args.end(), [&](const std::string& w) {
    return !c.outputs.empty() && w.find('=') != std::string::npos && w.substr(w.find('=') + 1) == c.outputs[0];
  });
  const std::string features = FirstInput(c, ".shp"), raster = FirstInput(c, ".tif");
  if (named == c.args.end() || (features.empty() && raster.empty()))
    GTEST_SKIP() << "no output named by a word, or no raster or feature input";
  ASSERT_NO_FATAL_FAILURE(MakeCaseInputs(c));
  // Overviews beside the raster, which GDAL lists among its files.
  std::vector<std::pair<std::string, std::string>> companions;  // input, the file of it
  if (!features.empty())
    companions.emplace_back(features, features.substr(0, features.size() - 4) + ".dbf");
  if (!raster.empty()) {
    Dataset ds(GDALDataset::Open(Fill(raster).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(ds) << raster;
    const int level = 2;
    ASSERT_EQ(ds->BuildOverviews("NEAREST", 1, &level, 0, nullptr, nullptr, nullptr), CE_None) << raster;
    ds.reset();
    ASSERT_TRUE(fs::exists(Fill(raster) + ".ovr"));
    companions.emplace_back(raster, raster + ".ovr");
  }
  const Listing inputs = List(in_);
  for (const auto& [input, companion] : companions) {
    SCOPED_TRACE(companion);
    ToolCase overInput = c;
    const size_t at = named - c.args.begin();
    overInput.args[at] = c.args[at].substr(0, c.args[at].find('=') + 1) + companion;
    ProgramResult r = Run(overInput, true);
    EXPECT_NE(r.exit, 0) << Said(r);
    EXPECT_NE(r.err.find("a file of the input '" + Fill(input) + "'"), std::string::npos) << Said(r);
    EXPECT_EQ(Changes(inputs, List(in_)), "") << "beside the inputs";
    EXPECT_EQ(Changes({}, List(out_)), "") << "in the outputs' folder";
  }
}

// Letters outside ASCII in the folders of the inputs and outputs and in
// the outputs' own names: each run is the plain case's run, and each output
// is made at its name as given.
constexpr const char* kInputsOutsideAscii = "entrée-ü";
constexpr const char* kOutputsOutsideAscii = "sortie-é";
constexpr const char* kOutputPrefixOutsideAscii = "grün_";

// Every output named in the word ("{out}/NAME...") named "{out}/grün_NAME...".
std::string NamedOutsideAscii(std::string word) {
  ReplaceAll(word, "{out}/", std::string("{out}/") + kOutputPrefixOutsideAscii);
  return word;
}

TEST_P(Conformance, TakesNamesOutsideAscii) {
  if (const std::string& whyNot = WhyNot(); !whyNot.empty()) GTEST_SKIP() << whyNot;
  ToolCase c = GetParam().toolCase;
  for (std::string& w : c.args) w = NamedOutsideAscii(w);
  for (std::string& o : c.outputs) o = NamedOutsideAscii(o);
  for (auto& [name, content] : c.files) content = NamedOutsideAscii(content);
  const Listing inputs = RunsWholeIn(c, kInputsOutsideAscii, kOutputsOutsideAscii);
  if (HasFailure()) return;

  // Again with the outputs' folder as the workspace setting, each output
  // parameter naming its output relative to it.
  ToolCase relative = c;
  for (std::string& w : relative.args) ReplaceAll(w, "={out}/", "=");
  relative.args.insert(relative.args.end(), {"--env", "workspace={out}"});
  ProgramResult replaced = Run(relative, true);
  ASSERT_EQ(replaced.exit, 0) << "with --overwrite, named in the workspace: " << Said(replaced);
  ExpectOutputsWhole(c, "the run with --overwrite");
  EXPECT_EQ(Changes(inputs, List(in_)), "") << "beside the inputs after the run with --overwrite";
  ExpectNothingLeft("the run with --overwrite");
}

INSTANTIATE_TEST_SUITE_P(Tools, Conformance, testing::ValuesIn(AllVariants()),
                         [](const testing::TestParamInfo<Variant>& info) { return info.param.name; });

// Two runs of one case started together, writing the same outputs.
class RacingRuns : public Conformance {
 protected:
  std::array<ProgramResult, 2> RunTwice(const ToolCase& c, bool overwrite) const {
    std::vector<std::string> words = {"run", c.tool};
    for (const std::string& w : c.args) words.push_back(Fill(w));
    if (overwrite) words.push_back("--overwrite");
    const std::map<std::string, std::string> env = {{"TMPDIR", tmp_.string()}, {"QUOR_REGISTRY", registry_}};
    std::array<pid_t, 2> pids{};
    for (size_t k = 0; k < 2; ++k) {
      const std::string tag = std::to_string(k);
      pids[k] = gpzu::test::StartProgram(kGpzu, words, env, run_ / ("stdout-" + tag), run_ / ("stderr-" + tag));
    }
    std::array<ProgramResult, 2> results;
    for (size_t k = 0; k < 2; ++k) {
      const std::string tag = std::to_string(k);
      results[k].exit = pids[k] > 0 ? gpzu::test::WaitProgram(pids[k]) : -1;
      results[k].err = gpzu::test::ReadWholeFile(run_ / ("stderr-" + tag));
    }
    return results;
  }
  // No temporary of either run is left beside the outputs.
  void ExpectNoTemporaries(const std::string& round) const {
    for (const auto& [name, content] : List(out_))
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " after " << round;
  }
};

// However the two runs interleave, without --overwrite exactly one makes
// the outputs and the other fails leaving them as the first wrote them;
// with --overwrite the outputs are whole whichever run replaced them last.
TEST_P(RacingRuns, OneRunMakesTheOutputsAndTheOtherTouchesNothingOfIt) {
  const ToolCase& c = GetParam().toolCase;
  ASSERT_NO_FATAL_FAILURE(MakeCaseInputs(c));
  for (int round = 0; round < 3; ++round) {
    const std::string name = "round " + std::to_string(round + 1);
    SCOPED_TRACE(name);
    fs::remove_all(out_);
    fs::create_directories(out_);
    const auto fresh = RunTwice(c, false);
    ASSERT_EQ((fresh[0].exit == 0) + (fresh[1].exit == 0), 1)
        << "exits " << fresh[0].exit << " and " << fresh[1].exit << "\n" << fresh[0].err << fresh[1].err;
    ExpectOutputsWhole(c, name);
    ExpectNoTemporaries(name);
    ExpectNothingLeft(name);
    // Both replace: runs writing into one package take turns.
    const auto replaced = RunTwice(c, true);
    EXPECT_TRUE(replaced[0].exit == 0 && replaced[1].exit == 0) << replaced[0].err << replaced[1].err;
    ExpectOutputsWhole(c, name + " with --overwrite");
    ExpectNoTemporaries(name + " with --overwrite");
    ExpectNothingLeft(name + " with --overwrite");
  }
}

// The tools whose outputs were lost or doubly written by racing runs.
std::vector<Variant> RacingVariants() {
  const std::set<std::string> tools = {
      "CostDistance",  "EucDistance",       "CostAllocation",
      "EucAllocation", "Viewshed",          "Visibility",
      "Contour",       "AreaSolarRadiation", "SegmentMeanShift",
      "TrainMaximumLikelihoodClassifier",   "CreateAccuracyAssessmentPoints",
      "ComputeConfusionMatrix",             "ZonalStatisticsAsTable",
      "SingleOutputMapAlgebra",             "Viewshed2",
      // Outputs written by the tools' own code.
      "UpdateAccuracyAssessmentPoints",     "ClassifyRaster",
      "LocateRegions",                      "ComputeSegmentAttributes",
      "RemoveRasterSegmentTilingArtifacts",
      // New rasters made through the data model.
      "WeightedOverlay",                    "WeightedSum"};
  // Layers of a GeoPackage, made new and replaced: through the data model,
  // and through the operators' writer (Contour).
  const std::set<std::string> packages = {"ZonalStatisticsAsTable", "CreateAccuracyAssessmentPoints",
                                          "ComputeConfusionMatrix", "Viewshed2", "Contour"};
  std::vector<Variant> racing;
  for (const Variant& v : AllVariants())
    if (v.toolCase.whyNot.empty() && ((tools.count(v.toolCase.tool) && v.features == Features::kShapefile) ||
                                      (packages.count(v.toolCase.tool) && v.features != Features::kShapefile)))
      racing.push_back(v);
  return racing;
}

INSTANTIATE_TEST_SUITE_P(Tools, RacingRuns, testing::ValuesIn(RacingVariants()),
                         [](const testing::TestParamInfo<Variant>& info) { return info.param.name; });

// A run with --overwrite whose outputs cannot all be put in place (the
// first rename onto one of them fails) fails and leaves every output as it
// was before it, whichever output fails and however many were put in place
// before it; a later run replaces them all and leaves no old file behind.
class FailedRuns : public Conformance {
 protected:
  ProgramResult RunFailingAt(const ToolCase& c, const std::string& output) const {
    std::vector<std::string> words = {"run", c.tool};
    for (const std::string& w : c.args) words.push_back(Fill(w));
    words.push_back("--overwrite");
    return gpzu::test::RunProgram(kGpzu, words,
                                  {{"TMPDIR", tmp_.string()},
                                   {"QUOR_REGISTRY", registry_},
                                   {"LD_PRELOAD", FAIL_RENAME_ONTO_LIBRARY},
                                   {"GPZU_TEST_FAIL_RENAME_ONTO", fs::path(Fill(output)).filename().string()}},
                                  run_);
  }
};

// A file of its own, not a layer of a package.
bool IsFileOutput(const std::string& output) { return Lower(output).find(".gpkg/") == std::string::npos; }

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(FailedRuns, LeaveEveryOldOutputAsItWas) {
  const ToolCase& c = GetParam().toolCase;
  ASSERT_NO_FATAL_FAILURE(MakeCaseInputs(c));
  ProgramResult first = Run(c, false);
  ASSERT_EQ(first.exit, 0) << Said(first);
  const Listing made = List(out_);
  std::map<std::string, ino_t> before;
  for (const std::string& o : c.outputs)
    if (IsFileOutput(o)) before[o] = Inode(Fill(o));
  for (const auto& [failing, inode] : before) {
    SCOPED_TRACE("putting " + failing + " in place fails");
    ProgramResult r = RunFailingAt(c, failing);
    EXPECT_NE(r.exit, 0) << "the run succeeded: " << Said(r);
    EXPECT_EQ(Changes(made, List(out_)), "") << "in the outputs' folder after the failed run";
    ExpectNothingLeft("the failed run");
  }
  ProgramResult replaced = Run(c, true);
  ASSERT_EQ(replaced.exit, 0) << Said(replaced);
  ExpectOutputsWhole(c, "the run after the failed ones");
  for (const auto& [output, inode] : before)
    EXPECT_NE(Inode(Fill(output)), inode) << output << " was not replaced";
  for (const auto& [name, content] : List(out_))
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " left after the run that replaced them";
  ExpectNothingLeft("the run after the failed ones");
}

// The cases with two or more files among their outputs, and those whose
// one output is put in place by the tool's own code (a table replaced by
// a rename of its own once lost the old one when that rename failed).
std::vector<Variant> FailedRunVariants() {
  const std::set<std::string> ownWriters = {"CreateAccuracyAssessmentPoints", "UpdateAccuracyAssessmentPoints",
                                            "ComputeConfusionMatrix",         "ClassifyRaster",
                                            "LocateRegions",                  "ComputeSegmentAttributes",
                                            "WeightedOverlay",                "WeightedSum"};
  std::vector<Variant> failing;
  for (const Variant& v : AllVariants()) {
    const auto& outputs = v.toolCase.outputs;
    if (v.features == Features::kShapefile && v.toolCase.whyNot.empty() &&
        (std::count_if(outputs.begin(), outputs.end(), IsFileOutput) >= 2 || ownWriters.count(v.toolCase.tool)))
      failing.push_back(v);
  }
  return failing;
}

INSTANTIATE_TEST_SUITE_P(Tools, FailedRuns, testing::ValuesIn(FailedRunVariants()),
                         [](const testing::TestParamInfo<Variant>& info) { return info.param.name; });

// The outputs a tool names itself when left out: "<input stem>_<tool><n>"
// in the workspace setting's folder, else beside the tool's first named
// output.
struct DefaultNamed {
  const char* tool;
  const char* parameter;
  // The outputs the run makes in place of the one left out.
  std::vector<std::string> outputs;
};

const std::vector<DefaultNamed>& DefaultNamedOutputs() {
  static const std::vector<DefaultNamed> kAll = {
      {"Viewshed2", "out_observer_region_relationship_table", {"{out}/pts_Viewshed21.dbf"}},
      {"TrainMaximumLikelihoodClassifier", "out_classifier_definition",
       {"{out}/image_TrainMaximumLikelihoodClassifier1.qcd"}},
      {"TrainRandomTreesClassifier", "out_classifier_definition", {"{out}/image_TrainRandomTreesClassifier1.qcd"}},
      {"TrainSupportVectorClassifier", "out_classifier_definition",
       {"{out}/image_TrainSupportVectorClassifier1.qcd"}},
      {"TrainIsoClusterClassifier", "out_classifier_definition", {"{out}/image_TrainIsoClusterClassifier1.qcd"}},
      {"SegmentMeanShift", "out_raster_dataset",
       {"{out}/image_SegmentMeanShift1.tif", "{out}/image_SegmentMeanShift1_InterIndex.tif"}},
      {"RemoveRasterSegmentTilingArtifacts", "out_raster_dataset",
       {"{out}/seg_RemoveRasterSegmentTilingArtifacts1.tif",
        "{out}/seg_RemoveRasterSegmentTilingArtifacts1_InterIndex.tif"}},
      {"ComputeSegmentAttributes", "out_index_raster_dataset", {"{out}/seg_ComputeSegmentAttributes1.tif"}},
  };
  return kAll;
}

class DefaultNames : public Conformance {};

std::vector<Variant> DefaultNamedVariants() {
  std::vector<Variant> named;
  for (const Variant& v : AllVariants())
    for (const DefaultNamed& d : DefaultNamedOutputs())
      if (v.toolCase.tool == d.tool) named.push_back(v);
  return named;
}

// The case with the output left out, in folders named outside ASCII.
TEST_P(DefaultNames, InFoldersNamedOutsideAscii) {
  if (const std::string& whyNot = WhyNot(); !whyNot.empty()) GTEST_SKIP() << whyNot;
  ToolCase c = GetParam().toolCase;
  const auto d = std::find_if(DefaultNamedOutputs().begin(), DefaultNamedOutputs().end(),
                              [&](const DefaultNamed& n) { return c.tool == n.tool; });
  const std::string word = std::string(d->parameter) + "=";
  const auto left = std::find_if(c.args.begin(), c.args.end(), [&](const std::string& w) { return w.starts_with(word); });
  ASSERT_NE(left, c.args.end()) << "the case names no " << d->parameter;
  const std::string leftOut = left->substr(word.size());
  c.args.erase(left);
  // With the files made beside it under names of its own ("o_InterIndex.tif").
  const std::string stem = fs::path(leftOut).replace_extension().string();
  std::erase_if(c.outputs, [&](const std::string& o) { return o.starts_with(stem); });
  // Where no other output is named, the workspace setting says where.
  if (std::none_of(c.args.begin(), c.args.end(), [](const std::string& w) { return w.find("{out}/") != w.npos; }))
    c.args.insert(c.args.end(), {"--env", "workspace={out}"});
  c.outputs.insert(c.outputs.end(), d->outputs.begin(), d->outputs.end());
  RunsWholeIn(c, kInputsOutsideAscii, kOutputsOutsideAscii);
}

INSTANTIATE_TEST_SUITE_P(Tools, DefaultNames, testing::ValuesIn(DefaultNamedVariants()),
                         [](const testing::TestParamInfo<Variant>& info) { return info.param.name; });

}  // namespace
