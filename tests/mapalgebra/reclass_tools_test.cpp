// The reclassification tools run as the command-line host runs them, on
// small rasters, tables and remap files made here; every output is read
// back cell by cell. Beside them the remap value's text and the range
// coverage that decides Reclassify's warnings.
#include "tests/support/module_strings.h"
#include "GPZUFunctions/mapalgebra/ReclassTools.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/reclass_values.h"
#include "platform/host/gp/runner.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/win/module.h"

#include <gdal.h>
#include <gdal_rat.h>
#include <ogr_api.h>
#include <gtest/gtest.h>

#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using gpzu::test::MakeTool;
using gpzu::test::RunResult;
using gpzu::test::RunTool;
using gpzu::test::Slurp;

// This marker goes to WriteGrid beside the geotransform, so a test cell holding exactly -9999
// could not be told from a NoData cell.
constexpr double kNoData = -9999.0;
using Cells = std::vector<std::optional<double>>;  // none: NoData

// A one-row Int32 raster with NoData -9999; a RAT when columns are given.
struct RatColumn {
  std::string name;
  GDALRATFieldType type;
  // The first column sets the number of rows for the whole table, so the other columns must list
  // at least as many values.
  std::vector<std::string> values;  // one per row
};

// The return type has to stay void because the ASSERT macros return from the function they stand
// in. A failed assertion here ends only this helper, and the calling test goes on.
void WriteRaster(const std::string& path, const Cells& cells, const std::vector<RatColumn>& rat = {}) {
  const int cols = static_cast<int>(cells.size());
  // The transform is north-up with cells 10 units wide and high. Its geometry has no effect on the
  // expected values, which are compared by cell position alone.
  ASSERT_TRUE(gpzu::test::WriteGrid(path, cols, 1, GDT_Int32, cells, {{500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0}, kNoData}));
  if (rat.empty()) return;
  // The attribute table is attached in a second step, so the finished grid is opened again for
  // update.
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_Update);
  ASSERT_NE(ds, nullptr);
  GDALRasterAttributeTableH t = GDALCreateRasterAttributeTable();
  for (auto& c : rat) GDALRATCreateColumn(t, c.name.c_str(), c.type, GFU_Generic);
  // Rows are the outer loop because GDAL's default table grows by one row when a value is set just
  // past its last row. The values go in as text and GDAL converts them to the column's type, so
  // "0.5" in a GFT_Real column is stored as the number 0.5.
  for (size_t row = 0; row < rat[0].values.size(); ++row)
    for (size_t col = 0; col < rat.size(); ++col)
      GDALRATSetValueAsString(t, static_cast<int>(row), static_cast<int>(col), rat[col].values[row].c_str());
  // The band takes its own copy of the table, which is why the local one can be destroyed straight
  // after. Closing the dataset writes the copy out, and that must happen before a tool opens the
  // raster.
  GDALSetDefaultRAT(GDALGetRasterBand(ds, 1), t);
  GDALDestroyRasterAttributeTable(t);
  GDALClose(ds);
}

Cells ReadRaster(const std::string& path) { return gpzu::test::ReadCells(path); }

// Renders a row as one line of text so that a failed comparison prints all cells at once. The %g
// format drops trailing zeros, which lets integer and floating-point outputs share one notation:
// 10.0 gives "10" and 1.25 stays "1.25". It also keeps only six significant digits, so expected
// values must fit in them.
std::string Show(const Cells& cells) {
  std::string s;
  for (auto& c : cells) {
    char buf[32];
    // An empty cell formats a placeholder 0 here, which the next statement discards in favour of
    // "ND".
    std::snprintf(buf, sizeof buf, "%g", c ? *c : 0.0);
    s += (s.empty() ? "" : " ") + (c ? std::string(buf) : std::string("ND"));
  }
  return s;
}

class ReclassTools : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes files relative
  // to an empty folder path.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // GoogleTest constructs a new fixture for each test, so this folder object is created per test
  // and the tests can share names such as in.tif.
  gpzu::test::ScratchFolder scratch_{"reclass-tools"};
  fs::path dir_;
};

// 1..12 and one NoData cell.
const Cells kTwelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, std::nullopt};

// ---------------------------------------------------------------- remap value

TEST(RemapValue, TextReadsBackAndRefusesWhatIsNoRemap) {
  // Each row gives a text, the verdict on it and, if it is accepted, what the parsed value reports
  // about itself.
  struct Case {
    const wchar_t* text;
    bool accepted;
    // The written form is normalised rather than echoed: outer and doubled blanks go, nodata
    // becomes upper case, and -3e2 comes back as -300. The refused rows hold null here, so the
    // loop must leave before comparing this field.
    const wchar_t* readBack;  // as the value writes it
    // The clause for missing cells is not an entry. "1 10 1;10 20 2;NODATA 0" therefore counts 2,
    // and "NoData 7" alone counts 0.
    int32_t entries;
    // True when a clause starts with NODATA, that is, when missing input cells get a value. NODATA
    // as the target of a range, as in "7.5 9.25 nodata", does not set it.
    bool noData;
  } cases[] = {
      {L"1 10 1;10 20 2;NODATA 0", true, L"1 10 1;10 20 2;NODATA 0", 2, true},
      {L"  5 1 ; 7.5 9.25 nodata ", true, L"5 1;7.5 9.25 NODATA", 2, false},
      {L"-3e2 -1 -4", true, L"-300 -1 -4", 1, false},
      {L"NoData 7", true, L"NODATA 7", 0, true},
      {L"#", true, L"", 0, false},
      {L"", true, L"", 0, false},
      {L"1 2 3 4", false, nullptr, 0, false},
      {L"1", false, nullptr, 0, false},
      {L"1 x", false, nullptr, 0, false},
      {L"1 2 1.5", false, nullptr, 0, false},       // new values are whole numbers
      {L"1 2 3000000000", false, nullptr, 0, false},  // ... of 32 bits
      {L"inf 2 1", false, nullptr, 0, false},
      {L"NODATA NODATA", false, nullptr, 0, false},
      {L"NODATA 1;NODATA 2", false, nullptr, 0, false},
  };
  auto type = quor::host::MakeRemapDataType();
  ASSERT_TRUE(type);
  for (const auto& c : cases) {
    SCOPED_TRACE(quor::ToUtf8Lossy(c.text));
    auto value = quor::host::MakeValue(type.get(), c.text);
    // MakeValue yields an empty pointer for a refused text, so the pointer itself is the verdict.
    // The check is fatal because the lines below depend on it.
    ASSERT_EQ(static_cast<bool>(value), c.accepted);
    if (!value) continue;
    EXPECT_EQ(quor::host::ValueText(value.get()).str(), c.readBack);
    auto entries = quor::host::As<IGPRemapEntries>(value.get());
    ASSERT_TRUE(entries);
    // The count starts at -1, a number no row expects, so a call that leaves it unwritten fails
    // the comparison.
    int32_t n = -1;
    VARIANT_BOOL has = VARIANT_FALSE, unused = VARIANT_TRUE;
    entries->get_EntryCount(&n);
    entries->HasNoData(&has, &unused);
    EXPECT_EQ(n, c.entries);
    EXPECT_EQ(has != VARIANT_FALSE, c.noData);
  }
  // A refused text leaves the value as it was.
  auto value = quor::host::MakeValue(type.get(), L"1 2 3");
  EXPECT_EQ(value->SetAsText(BString(L"1 2 x")), DISP_E_TYPEMISMATCH);
  // Reading the text back shows that the failed parse did not clear or half replace the earlier
  // entries.
  EXPECT_EQ(quor::host::ValueText(value.get()).str(), L"1 2 3");
}

// One text covers the three kinds of clause: a range to a number, a single value to NoData, and a
// value for missing cells. The test takes the remap object out, inspects it, and then feeds the
// same object to a second value.
TEST(RemapValue, HandsOutANumberRemapWithItsEntriesAndTakesOneBack) {
  auto value = quor::host::MakeValue(quor::host::MakeRemapDataType().get(), L"1 4 10;6 NODATA;NODATA 5");
  ComPtr<IUnknown> object;
  ASSERT_EQ(quor::host::As<IGPRemapValue>(value.get())->get_Remap(object.put()), S_OK);
  auto remap = quor::host::As<IRemap>(object.get());
  // Both interfaces are queried from the one object handed out: IRemap gives the count and the
  // NoData value, INumberRemap gives the ranges by index.
  auto ranges = quor::host::As<INumberRemap>(object.get());
  ASSERT_TRUE(remap && ranges);
  LONG n = 0;
  remap->get_Count(&n);
  ASSERT_EQ(n, 2);
  double lo = 0, hi = 0;
  LONG to = 0;
  // Starting from TRUE means the first query has to write FALSE for its check to pass.
  VARIANT_BOOL toNoData = VARIANT_TRUE;
  ranges->QueryRange(0, &lo, &hi, &to, &toNoData);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 4.0);
  EXPECT_EQ(to, 10);
  EXPECT_EQ(toNoData, VARIANT_FALSE);
  // The single value 6 is held as a range whose two ends are equal. The target number is not
  // checked here, since the entry leads to NoData.
  ranges->QueryRange(1, &lo, &hi, &to, &toNoData);
  EXPECT_EQ(lo, 6.0);
  EXPECT_EQ(hi, 6.0);
  EXPECT_NE(toNoData, VARIANT_FALSE);
  Variant nd;
  remap->get_NoDataValue(&nd);
  // The 5 comes from the clause "NODATA 5", which the count of 2 above leaves out.
  EXPECT_EQ(nd.AsInt32(-1), 5);

  // Validation's rebuild hands a remap back in; the text follows it.
  auto other = quor::host::MakeValue(quor::host::MakeRemapDataType().get(), L"");
  ASSERT_EQ(quor::host::As<IGPRemapEntries>(other.get())->SetRemap(object.get()), S_OK);
  EXPECT_EQ(quor::host::ValueText(other.get()).str(), L"1 4 10;6 NODATA;NODATA 5");
  // A null remap empties the value. The flag starts as FALSE so that IsEmpty has to change it.
  quor::host::As<IGPRemapEntries>(other.get())->SetRemap(nullptr);
  VARIANT_BOOL empty = VARIANT_FALSE;
  other->IsEmpty(&empty);
  EXPECT_NE(empty, VARIANT_FALSE);
}

// ---------------------------------------------------------------- range coverage

TEST(RangeCoverage, BothEndsInclusiveSingleValuesExact) {
  using GPZUFunc::RemapBounds;
  // Only the two extremes of the input are tested against the entries, each on its own. Entries
  // {1, 1} and {12, 12} therefore cover the input 1 to 12 on both sides although nothing between
  // them is mapped.
  struct Case {
    std::vector<RemapBounds> entries;
    double min, max;
    // For {1, 4} and {5, 8} against 1 to 12, the minimum 1 lies on the low end of the first entry
    // and counts as covered, while the maximum 12 lies above 8 and does not.
    bool minCovered, maxCovered;
  } cases[] = {
      {{}, 1, 12, false, false},
      {{{1, 12}}, 1, 12, true, true},
      {{{1, 4}, {5, 8}}, 1, 12, true, false},
      {{{2, 12}}, 1, 12, false, true},
      {{{1, 1}, {12, 12}}, 1, 12, true, true},
      {{{1, 1}}, 1.0000000000000002, 12, false, false},  // a single value only on equality
      {{{12, 1}}, 5, 6, false, false},                   // low above high covers nothing
      {{{-1e300, 1e300}}, -5, 5, true, true},
  };
  for (const auto& c : cases) {
    // The second to last pair of ends, 12 and 1, is passed as it stands; the function neither
    // swaps nor rejects it, and 5 and 6 come back uncovered.
    auto r = GPZUFunc::CheckRangeCoverage(c.entries, c.min, c.max);
    EXPECT_EQ(r.minimumCovered, c.minCovered) << c.entries.size() << " entries, min " << c.min;
    EXPECT_EQ(r.maximumCovered, c.maxCovered) << c.entries.size() << " entries, max " << c.max;
  }
}

// Seventeen significant digits identify a double exactly, so 0.1 shows as 0.10000000000000001
// while 12.0 still prints as plain 12. The first argument picks the wording: 3402 gives the
// minimum text and 3403 the maximum text.
TEST(RangeCoverage, WarningsCarrySeventeenDigits) {
  EXPECT_EQ(GPZUFunc::RangeWarningText(3402, 0.1),
            L"The input raster minimum (0.10000000000000001) is out of range.\nTo ensure a correct "
            L"reclassification, edit ranges or use a different precision settings in the Reclassification dialog "
            L"box.");
  // Only the first 44 characters are compared, enough to cover the changed word and the number;
  // the rest of the sentence is checked in full by the case above.
  EXPECT_EQ(GPZUFunc::RangeWarningText(3403, 12.0).substr(0, 44), L"The input raster maximum (12) is out of rang");
}

// ---------------------------------------------------------------- Reclassify

TEST_F(ReclassTools, ReclassifyAppliesRangesSingleValuesAndNoDataWithTheRangeWarnings) {
  const std::string in = Path("in.tif");
  WriteRaster(in, kTwelve);
  const auto ND = std::nullopt;
  struct Case {
    const char* remap;
    // The empty string means the argument is left off the command line, which is how the tool's
    // own default gets tested.
    const char* missing;  // "" for the default
    // The thirteenth cell is the NoData one. It turns into 99 or 0 only where the remap has a
    // NODATA clause and otherwise stays NoData, even when missing values are kept.
    Cells expected;
    // The warnings depend on the input's extremes alone. With "1 7;12 8" both 1 and 12 are
    // matched, so neither warning appears although the cells 2 to 11 become NoData. With "1 4 10;5
    // 8 20" the maximum 12 exceeds 8 and only the second warning appears.
    bool warnMin, warnMax;
  } cases[] = {
      // Kept missing values: no statistics, no warnings.
      {"1 4 10;5 8 20;NODATA 99", "", {10, 10, 10, 10, 20, 20, 20, 20, 9, 10, 11, 12, 99}, false, false},
      {"1 4 10;5 8 20;NODATA 99", "DATA", {10, 10, 10, 10, 20, 20, 20, 20, 9, 10, 11, 12, 99}, false, false},
      {"3 5 NODATA", "DATA", {1, 2, ND, ND, ND, 6, 7, 8, 9, 10, 11, 12, ND}, false, false},
      // Missing values to NoData: the input's 1..12 against the entries.
      {"1 4 10;5 8 20;NODATA 99", "NODATA", {10, 10, 10, 10, 20, 20, 20, 20, ND, ND, ND, ND, 99}, false, true},
      {"2 12 1", "NODATA", {ND, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, ND}, true, false},
      {"1 7;12 8", "NODATA", {7, ND, ND, ND, ND, ND, ND, ND, ND, ND, ND, 8, ND}, false, false},
      {"NODATA 0", "NODATA", {ND, ND, ND, ND, ND, ND, ND, ND, ND, ND, ND, ND, 0}, true, true},
  };
  // Kept missing values need no statistics of the input.
  {
    // GDAL keeps stored statistics in an .aux.xml file beside the raster. This check needs a
    // raster of its own, because a run on the shared input may leave such a file there.
    const std::string fresh = Path("fresh.tif");
    WriteRaster(fresh, kTwelve);
    RunResult r = RunTool<GPZUReclassify>(
        {"in_raster=" + fresh, "reclass_field=VALUE", "remap=1 2 3", "out_raster=" + Path("kept.tif")});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_FALSE(fs::exists(fresh + ".aux.xml"));
  }
  // Numbering the outputs gives each run a path that does not exist yet, so no run needs the
  // overwrite switch.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remap) + " / " + c.missing);
    const std::string out = Path("out" + std::to_string(n++) + ".tif");
    std::vector<std::string> args = {"in_raster=" + in, "reclass_field=VALUE", std::string("remap=") + c.remap,
                                     "out_raster=" + out};
    if (*c.missing) args.push_back(std::string("missing_values=") + c.missing);
    RunResult r = RunTool<GPZUReclassify>(args);
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), Show(c.expected));
    // Comparing with the expected flag works in both directions: a warning that should be absent
    // fails the test just as a lacking one does.
    EXPECT_EQ(r.Says("The input raster minimum (1) is out of range."), c.warnMin) << r.out;
    EXPECT_EQ(r.Says("The input raster maximum (12) is out of range."), c.warnMax) << r.out;
  }
}

// These texts fail while the value is being parsed, so the message names the parameter and quotes
// the text. Remaps that parse but have faulty ranges are the subject of the next test.
TEST_F(ReclassTools, ReclassifyRefusesATextThatIsNoRemapAtValidation) {
  const std::string in = Path("in.tif");
  WriteRaster(in, kTwelve);
  // Separators alone, numbers beyond the double range, a word: each was
  // run as an empty remap (the input copied) or failed without a reason.
  for (const char* remap : {";;;", " ; ", "1e400 5", "1 1e400 5", "1 4 x"}) {
    SCOPED_TRACE(remap);
    const std::string out = Path("out.tif");
    RunResult r = RunTool<GPZUReclassify>(
        {"in_raster=" + in, "reclass_field=VALUE", std::string("remap=") + remap, "out_raster=" + out});
    EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
    // The message is checked in two halves around the quoted text, which keeps the check
    // independent of how that text is shown.
    EXPECT_TRUE(r.Says("parameter remap: Reclassification: '")) << r.out << r.err;
    EXPECT_TRUE(r.Says("' is not a remap.")) << r.out << r.err;
    // All the runs share one output path, which works because none of them may create it.
    EXPECT_FALSE(fs::exists(out));
  }
}

// Both texts are well-formed entries, so they get past parsing and fail on their ranges: 10 to 1
// runs backwards, and 1 to 5 overlaps 4 to 8. NODATA is requested because that is the mode in
// which range warnings could appear.
TEST_F(ReclassTools, ReclassifyFailsOnAnInvalidRemapWithItsReason) {
  const std::string in = Path("in.tif");
  WriteRaster(in, kTwelve);
  for (const char* remap : {"10 1 5", "1 5 1;4 8 2"}) {
    SCOPED_TRACE(remap);
    const std::string out = Path("out.tif");
    RunResult r = RunTool<GPZUReclassify>(
        {"in_raster=" + in, "reclass_field=VALUE", std::string("remap=") + remap, "out_raster=" + out,
         "missing_values=NODATA"});
    EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
    EXPECT_TRUE(r.Says("ERROR")) << r.out << r.err;
    // Refused before statistics or the operator: no warning, no output.
    EXPECT_FALSE(r.Says("out of range")) << r.out;
    EXPECT_FALSE(fs::exists(out));
  }
  // The same verdict when Execute is called directly: a failure code.
  auto tool = MakeTool<GPZUReclassify>();
  // The runner serves only to build and fill the parameter array here. Its two output streams are
  // temporary files that the test does not read.
  quor::host::ToolRunner runner(tool.get(), std::tmpfile(), std::tmpfile());
  auto params = runner.Parameters();
  std::wstring error;
  ASSERT_TRUE(runner.SetValue(params.get(), L"in_raster", quor::FromUtf8Lossy(in), &error));
  ASSERT_TRUE(runner.SetValue(params.get(), L"reclass_field", L"VALUE", &error));
  ASSERT_TRUE(runner.SetValue(params.get(), L"remap", L"10 1 5", &error));
  ASSERT_TRUE(runner.SetValue(params.get(), L"out_raster", quor::FromUtf8Lossy(Path("direct.tif")), &error));
  auto sink = quor::host::MakeMessages();
  // Execute is called without the runner's run step, so the test supplies the message collector
  // itself and reads the outcome from it.
  HRESULT hr = tool->Execute(params.get(), nullptr, nullptr, sink.get());
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  int32_t worst = 0;
  sink->get_MaxSeverity(&worst);
  // The return code and the collected messages are separate channels; a caller that looks at only
  // one of them must still learn of the failure.
  EXPECT_EQ(worst, quorGPMessageTypeError);
}

// With a field named, the remap applies to the field's values and the warnings quote the field's
// extremes instead of those of the cells.
TEST_F(ReclassTools, ReclassifyThroughAFieldWarnsOnTheFieldsRange) {
  // Cell values 1..3; the table gives HEIGHT 100, 200, 300 and a text CLASS.
  const std::string in = Path("rat.tif");
  // The Value column ties each row to a cell value, so the cells 1, 2, 3, 1 stand for the heights
  // 100, 200, 300, 100.
  WriteRaster(in, {1, 2, 3, 1, std::nullopt},
              {{"Value", GFT_Integer, {"1", "2", "3"}},
               {"HEIGHT", GFT_Integer, {"100", "200", "300"}},
               {"CLASS", GFT_String, {"low", "mid", "high"}}});
  const std::string out = Path("out.tif");
  // The lower-case name has to find the column HEIGHT. The range 100 to 200 maps the first, second
  // and fourth cell to 1; the third, at 300, matches nothing and becomes NoData.
  RunResult r = RunTool<GPZUReclassify>(
      {"in_raster=" + in, "reclass_field=height", "remap=100 200 1", "out_raster=" + out, "missing_values=NODATA"});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  EXPECT_EQ(Show(ReadRaster(out)), "1 1 ND 1 ND");
  EXPECT_FALSE(r.Says("minimum")) << r.out;
  // The maximum quoted is the height 300, not the cell value 3. The field's minimum 100 is the low
  // end of the entry, hence no warning for it.
  EXPECT_TRUE(r.Says("The input raster maximum (300) is out of range.")) << r.out;

  // A field without numbers has no range to test: no spurious warnings
  // (the operator then refuses the text field itself).
  r = RunTool<GPZUReclassify>(
      {"in_raster=" + in, "reclass_field=CLASS", "remap=1 2 1", "out_raster=" + Path("text.tif"),
       "missing_values=NODATA"});
  EXPECT_FALSE(r.Says("out of range")) << r.out;
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);

  // A field the raster does not have is an invalid parameter; "value" in
  // any case stands for the cell values even without such a column.
  r = RunTool<GPZUReclassify>({"in_raster=" + in, "reclass_field=NOPE", "remap=1 2 1", "out_raster=" + Path("x.tif")});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_TRUE(r.Says("Reclass field")) << r.out << r.err;
  const std::string plain = Path("plain.tif");
  WriteRaster(plain, {1, 2, 3});
  // This run writes to the path the first run already filled, so it needs the overwrite switch.
  r = RunTool<GPZUReclassify>(
      {"in_raster=" + plain, "reclass_field=value", "remap=1 2 5", "out_raster=" + out, "--overwrite"});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  // The cell 3 lies outside 1 to 2 and keeps its value, because missing_values is not given.
  EXPECT_EQ(Show(ReadRaster(out)), "5 5 3");
  // A field left out becomes "VALUE" while values are updated.
  const std::string unnamed = Path("unnamed.tif");
  r = RunTool<GPZUReclassify>({"in_raster=" + in, "remap=1 2 5", "out_raster=" + unnamed});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  // The raster does have a table, yet the cell values 1, 2, 3, 1 are what gets reclassified, as
  // with VALUE given outright.
  EXPECT_EQ(Show(ReadRaster(unnamed)), "5 5 3 5 ND");
}

// FieldMinMax has to tell a field with numbers from one that can give no range, and reports the
// second case by an empty result.
TEST(FieldRange, NumbersOnlyNoneWithoutThem) {
  // A memory table: a real field with a null and numbers, an empty one, a text one.
  ComPtr<ITable> table;
  ComPtr<IWorkspace> ws;
  ComPtr<IFieldsEdit> fields;
  ASSERT_EQ(quor::data::CreateFields(fields.put()), S_OK);
  // H receives numbers and a null, E is a numeric field that no row fills, and T holds text.
  for (auto [name, type] : std::initializer_list<std::pair<const char*, int32_t>>{
           {"OBJECTID", quorFieldTypeOID},
           {"H", quorFieldTypeDouble},
           {"E", quorFieldTypeDouble},
           {"T", quorFieldTypeString}}) {
    ComPtr<IField> f;
    ASSERT_EQ(quor::data::CreateField(name, type, f.put(), 20), S_OK);
    fields->AddField(f.get());
  }
  ComPtr<IFeatureWorkspace> fws;
  std::string name;
  // The path prefix selects a workspace in memory, so this test needs no scratch folder and is a
  // plain TEST.
  ASSERT_EQ(quor::data::OpenWorkspaceOfPath("memory/field_range", ws.put(), &name), S_OK);
  fws = quor::host::As<IFeatureWorkspace>(ws.get());
  ASSERT_TRUE(fws);
  ASSERT_EQ(fws->CreateTable(BString(L"field_range"), fields.get(), nullptr, nullptr, BString(L""), table.put()), S_OK);
  // The three rows give H the values 2.5, null and -7, with the smallest last so that the result
  // cannot simply follow row order.
  for (auto [h, t] : std::initializer_list<std::pair<std::optional<double>, const wchar_t*>>{
           {2.5, L"a"}, {std::nullopt, L"b"}, {-7.0, L"c"}}) {
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.put()), S_OK);
    LONG hi = -1, ti = -1;
    table->FindField(BString(L"H"), &hi);
    table->FindField(BString(L"T"), &ti);
    Variant hv;
    if (h) hv = Variant(*h);
    else hv.vt = VT_NULL;
    row->put_Value(hi, hv);
    row->put_Value(ti, Variant(t));
    // Values put on a row reach the table when the row is stored, so Store comes after both fields
    // are set.
    row->Store();
  }
  // The lower-case name must match the field H.
  auto h = GPZUFunc::FieldMinMax(table.get(), L"h");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->first, -7.0);
  EXPECT_EQ(h->second, 2.5);
  // The three calls cover three reasons for having no range: a numeric field with nothing but
  // nulls, a text field, and a name the table lacks.
  EXPECT_FALSE(GPZUFunc::FieldMinMax(table.get(), L"E"));
  EXPECT_FALSE(GPZUFunc::FieldMinMax(table.get(), L"T"));
  EXPECT_FALSE(GPZUFunc::FieldMinMax(table.get(), L"missing"));
}

// ---------------------------------------------------------------- Lookup

TEST_F(ReclassTools, LookupTakesTheFieldOfTheAttributeTable) {
  const std::string in = Path("rat.tif");
  // The cells are out of table order so that a lookup by position would give a different answer.
  // The value 4 has no row in the table.
  WriteRaster(in, {3, 1, 2, std::nullopt, 4},
              {{"Value", GFT_Integer, {"1", "2", "3"}},
               {"HEIGHT", GFT_Integer, {"100", "200", "300"}},
               {"RATE", GFT_Real, {"0.5", "1.25", "-2"}}});
  struct Case {
    const char* field;
    // Cells 3, 1, 2 pick the third, first and second row, giving 300, 100, 200 for HEIGHT and -2,
    // 0.5, 1.25 for RATE. The fractions also show that a real field is not rounded to whole
    // numbers.
    const char* expected;  // a value without a row gives NoData
  } cases[] = {{"HEIGHT", "300 100 200 ND ND"}, {"rate", "-2 0.5 1.25 ND ND"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string out = Path("out" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZULookup>({"in_raster=" + in, std::string("lookup_field=") + c.field, "out_raster=" + out});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), c.expected);
  }
  // Unlike a cell value without a row, an unknown field fails the whole run.
  RunResult r = RunTool<GPZULookup>({"in_raster=" + in, "lookup_field=NOPE", "out_raster=" + Path("none.tif")});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_TRUE(r.Says("ERROR")) << r.out << r.err;
}

// ---------------------------------------------------------------- ReclassByTable

// A dBASE table FROM, TO, OUT (an empty OUT maps to NoData).
void WriteRemapTable(const std::string& path, const std::vector<std::array<std::optional<double>, 3>>& rows) {
  // The drivers must be registered before the search below, or the driver count would be zero.
  GDALAllRegister();
  GDALDriverH driver = nullptr;  // the vector driver writing .dbf tables
  // The driver is found by its capability and file extensions instead of by name. The loop
  // condition stops the search at the first match.
  for (int i = 0; i < GDALGetDriverCount() && !driver; ++i) {
    GDALDriverH d = GDALGetDriver(i);
    const char* exts = GDALGetMetadataItem(d, GDAL_DMD_EXTENSIONS, nullptr);
    if (GDALGetMetadataItem(d, GDAL_DCAP_VECTOR, nullptr) && exts && std::string(exts).find("dbf") != std::string::npos)
      driver = d;
  }
  // A dataset holding only vector data is created with zero width, height and band count.
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  // The layer takes the file's stem as its name, and wkbNone makes it a plain table without
  // geometry.
  OGRLayerH layer = GDALDatasetCreateLayer(ds, fs::path(path).stem().string().c_str(), nullptr, wkbNone, nullptr);
  ASSERT_NE(layer, nullptr);
  // The fields are created in the order of the array columns, since the rows below are filled by
  // field index. Each definition can be destroyed after use because the layer keeps its own.
  for (const char* name : {"FROM", "TO", "OUT"}) {
    OGRFieldDefnH f = OGR_Fld_Create(name, OFTReal);
    OGR_Fld_SetWidth(f, 12);
    OGR_Fld_SetPrecision(f, 3);
    OGR_L_CreateField(layer, f, TRUE);
    OGR_Fld_Destroy(f);
  }
  for (const auto& row : rows) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    // A field that is not set is written as a null, which is how an empty OUT gets into the table.
    for (int i = 0; i < 3; ++i)
      if (row[i]) OGR_F_SetFieldDouble(feature, i, *row[i]);
    ASSERT_EQ(OGR_L_CreateFeature(layer, feature), OGRERR_NONE);
    OGR_F_Destroy(feature);
  }
  // Closing completes the file, so a tool may read the table only after this call.
  GDALClose(ds);
}

TEST_F(ReclassTools, ReclassByTableReadsTheRemapFromADbaseTable) {
  const std::string in = Path("in.tif");
  WriteRaster(in, kTwelve);
  const std::string table = Path("remap.dbf");
  // The last row is a single value written as a range from 9 to 9, and its empty OUT sends that
  // cell to NoData.
  WriteRemapTable(table, {{1.0, 4.0, 10.0}, {5.0, 8.0, 20.0}, {9.0, 9.0, std::nullopt}});
  struct Case {
    const char* missing;
    // The ninth cell is NoData in both modes because the table says so, while 10, 11 and 12 match
    // no row and follow missing_values. The input's NoData cell stays as it is, since no row gives
    // it a value.
    const char* expected;
  } cases[] = {{"DATA", "10 10 10 10 20 20 20 20 ND 10 11 12 ND"},
               {"NODATA", "10 10 10 10 20 20 20 20 ND ND ND ND ND"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    const std::string out = Path("out" + std::to_string(n++) + ".tif");
    // Field names in another case than the table's.
    RunResult r = RunTool<GPZUReclassByTable>({"in_raster=" + in, "in_remap_table=" + table, "from_value_field=from",
                                           "to_value_field=To", "output_value_field=out", "out_raster=" + out,
                                           std::string("missing_values=") + c.missing});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), c.expected);
    EXPECT_FALSE(r.Says("out of range"));  // no coverage check here
  }
}

TEST_F(ReclassTools, ReclassByTableFailsWithAMessageOnAnUnreadableTable) {
  const std::string in = Path("in.tif");
  WriteRaster(in, kTwelve);
  const std::string table = Path("broken.dbf");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // tool opens the file.
  std::ofstream(table) << "this is no dBASE file";
  const std::string out = Path("out.tif");
  RunResult r = RunTool<GPZUReclassByTable>({"in_raster=" + in, "in_remap_table=" + table, "from_value_field=FROM",
                                         "to_value_field=TO", "output_value_field=OUT", "out_raster=" + out});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_TRUE(r.Says("Cannot read the remap table")) << r.out << r.err;
  EXPECT_FALSE(fs::exists(out));
}

// ---------------------------------------------------------------- ReclassByASCIIFile

TEST_F(ReclassTools, ReclassByAsciiFileAppliesTheFileAndNamesTheBadLine) {
  const std::string in = Path("in.tif");
  WriteRaster(in, kTwelve);
  const std::string file = Path("remap.rmp");
  // One file holds each kind of line the tool must accept: a comment, ranges, a single value going
  // to NoData, and a value for missing cells.
  std::ofstream(file) << "# classes\n1 4 : 10\n5 8 : 20\n12 : NoData\nNODATA : 0\n";
  struct Case {
    const char* missing;
    // In the first case 9, 10 and 11 match no line and are kept, whereas 12 is NoData by its own
    // line in both cases. The last cell shows the 0 given for missing input.
    const char* expected;
  } cases[] = {{"DATA", "10 10 10 10 20 20 20 20 9 10 11 ND 0"},
               {"NODATA", "10 10 10 10 20 20 20 20 ND ND ND ND 0"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    const std::string out = Path("out" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZUReclassByASCIIFile>(
        {"in_raster=" + in, "in_remap_file=" + file, "out_raster=" + out, std::string("missing_values=") + c.missing});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), c.expected);
  }

  const std::string bad = Path("bad.txt");
  std::ofstream(bad) << "1 4 : 10\nnot a line\n";
  RunResult r =
      RunTool<GPZUReclassByASCIIFile>({"in_raster=" + in, "in_remap_file=" + bad, "out_raster=" + Path("b.tif")});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_TRUE(r.Says("line 2")) << r.out << r.err;

  // A byte that is no text in a bad line is quoted as a replacement
  // character; it once corrupted the heap on the way into the message.
  const std::string latin = Path("latin.rmp");
  // The byte E9 announces a three-byte UTF-8 sequence, but a line break follows, so it cannot be
  // decoded as a character.
  std::ofstream(latin) << "1 4 : 10\n0 500 : \xe9\n";
  r = RunTool<GPZUReclassByASCIIFile>({"in_raster=" + in, "in_remap_file=" + latin, "out_raster=" + Path("l.tif")});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  // The three bytes expected in the message are the UTF-8 form of U+FFFD, the replacement
  // character.
  EXPECT_TRUE(r.Says("line 2: '\xef\xbf\xbd' is not a number")) << r.out << r.err;
  EXPECT_FALSE(fs::exists(Path("l.tif")));

  // Only remap files by their extensions.
  const std::string other = Path("remap.csv");
  // The copy has the same content as the file accepted above, which leaves the extension as the
  // only reason for refusal.
  fs::copy_file(file, other);
  r = RunTool<GPZUReclassByASCIIFile>({"in_raster=" + in, "in_remap_file=" + other, "out_raster=" + Path("c.tif")});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_TRUE(r.Says("RMP, TXT, ASC")) << r.out << r.err;
}

// ---------------------------------------------------------------- Slice

TEST_F(ReclassTools, SliceDividesAKnownHistogramByEachMethod) {
  // Six 1s, then 2, 3, 4 and 10: skewed towards the low end.
  const std::string skewed = Path("skewed.tif");
  // The ten cells span 1 to 10 with most of them at the low end, so equal widths and equal areas
  // give visibly different zones.
  WriteRaster(skewed, {1, 1, 1, 1, 1, 1, 2, 3, 4, 10, std::nullopt});
  // Two clusters: 1, 2 and 9, 10.
  const std::string clusters = Path("clusters.tif");
  // The wide gap between 2 and 9 is the obvious natural break, and equal widths split at 5.5 give
  // the same two zones.
  WriteRaster(clusters, {1, 1, 1, 2, 2, 2, 9, 9, 10, 10});
  struct Case {
    // A pointer lets each row refer to one of the two paths above, which must outlive the table.
    const std::string* input;
    const char* method;  // "" for the default
    const char* zones;
    // Zones are numbered upwards from this base: two zones from 5 are 5 and 6, and two from 0 are
    // 0 and 1.
    const char* base;  // "" for the default
    // Three equal zones over 1 to 10 are 3 wide and break at 4 and 7. The cell 4 sits on a break
    // and goes to the upper zone, while 10, the maximum, belongs to the last zone. For EQUAL_AREA
    // the ten cells split at a count of 5: the six 1s have their middle at 3 and form zone 1, and
    // the cell 2, with its middle at 6.5, starts zone 2.
    const char* expected;
  } cases[] = {
      // Equal widths of 4.5 from 1: 1..5 and 5.5..10.
      {&skewed, "", "2", "", "1 1 1 1 1 1 1 1 1 2 ND"},
      {&skewed, "EQUAL_INTERVAL", "3", "", "1 1 1 1 1 1 1 1 2 3 ND"},
      {&skewed, "EQUAL_INTERVAL", "2", "5", "5 5 5 5 5 5 5 5 5 6 ND"},
      // The middle of the 1s lies in the lower half of the cells.
      {&skewed, "EQUAL_AREA", "2", "", "1 1 1 1 1 1 2 2 2 2 ND"},
      {&clusters, "NATURAL_BREAKS", "2", "", "1 1 1 1 1 1 2 2 2 2"},
      {&clusters, "NATURAL_BREAKS", "2", "0", "0 0 0 0 0 0 1 1 1 1"},
      {&clusters, "EQUAL_INTERVAL", "2", "", "1 1 1 1 1 1 2 2 2 2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.zones + " base " + c.base);
    const std::string out = Path("out" + std::to_string(n++) + ".tif");
    std::vector<std::string> args = {"in_raster=" + *c.input, "out_raster=" + out,
                                     std::string("number_zones=") + c.zones};
    if (*c.method) args.push_back(std::string("slice_type=") + c.method);
    // The test is for an empty string, so a base of "0" is still passed to the tool.
    if (*c.base) args.push_back(std::string("base_output_zone=") + c.base);
    RunResult r = RunTool<GPZUSlice>(args);
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), c.expected);
  }
  // At least one zone.
  RunResult r = RunTool<GPZUSlice>({"in_raster=" + skewed, "out_raster=" + Path("z.tif"), "number_zones=0"});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
}

}  // namespace
