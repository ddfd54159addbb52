// The geodesic viewshed tool's identity and parameter list.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/viewshed/op/Viewshed2Tool.h"
#include "tests/support/module_strings.h"

#include <gtest/gtest.h>

#include <set>

// The order checked here matters beyond the names, because later tests reach parameters by
// position: index 2 for out_raster, 5 for vertical_error and 6 for the relationship table.
// Inserting or moving a parameter means changing those indexes as well.
TEST(Viewshed2Tool, IdentityAndParameters) {
  // The object starts with a reference held by the test, which InternalRelease gives back at the
  // end. It must therefore not be deleted directly.
  auto* tool = new GPZUViewshed2(nullptr);
  EXPECT_STREQ(tool->GetClassName(), L"GPZUViewshed2");
  CLSID id{};
  EXPECT_EQ(tool->GetCLSID(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetCLSID(&id), S_OK);
  EXPECT_TRUE(id == gpzu::clsid::GPZUViewshed2);
  // An assertion rather than an expectation, because the loop below indexes records 0 to 19 and
  // would read past the end of a shorter list.
  ASSERT_EQ(tool->recordCount(), 20);
  const wchar_t* names[] = {L"in_raster", L"in_observer_features", L"out_raster", L"out_agl_raster",
                            L"analysis_type", L"vertical_error", L"out_observer_region_relationship_table",
                            L"refractivity_coefficient", L"surface_offset", L"observer_elevation",
                            L"observer_offset", L"inner_radius", L"inner_radius_is_3d", L"outer_radius",
                            L"outer_radius_is_3d", L"horizontal_start_angle", L"horizontal_end_angle",
                            L"vertical_upper_angle", L"vertical_lower_angle", L"analysis_method"};
  for (int i = 0; i < 20; ++i) EXPECT_STREQ(tool->records()[i].name, names[i]) << i;
  // The relationship table starts disabled; validation enables it.
  EXPECT_EQ(tool->records()[6].enabled, VARIANT_FALSE);
  tool->InternalRelease();
}

// ---- end to end through the command-line runner

#include "tests/viewshed/op/viewshed2_support.h"

using namespace gpzu::test::vs2;

TEST(Viewshed2Tool, FrequencyOfOneAndThreeObservers) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const std::filesystem::path& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  // Observer b lies 0.005 degrees east of a, or 6 columns, and c lies 0.004 degrees south, just
  // under 5 rows. Their 3 km circles overlap almost completely, so some cell can be seen from all
  // three, which the expected highest count of 3 depends on.
  const std::pair<double, double> a{-84.25, 36.6}, b{-84.245, 36.6}, c{-84.25, 36.596};
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    // Compared for equality, so the test fails both when a cell counts an observer twice and when
    // no cell is seen by the full set.
    double most;  // highest count
  } cases[] = {{"one", {a}, 1}, {"three", {a, b, c}, 3}};
  for (const Case& k : cases) {
    const std::string points = MakePoints(folder, k.name, k.points);
    const std::string out = (folder / (std::string(k.name) + "_vs.tif")).string();
    std::string err;
    const int rc = RunViewshed2({"in_raster=" + dem, "in_observer_features=" + points, "out_raster=" + out,
                        "observer_offset=2 Meters", "outer_radius=3000 Meters"},
                       &err);
    ASSERT_EQ(rc, 0) << k.name << ": " << err;
    // ReadGrid turns the geotransform's negative row step into a positive dy, so row centres are
    // computed below by subtracting from y0.
    const Grid g = ReadGrid(out);
    ASSERT_GT(g.cols, 0) << k.name;
    // Every observer sees its own cell.
    for (const auto& [x, y] : k.points) EXPECT_GE(g.At(x, y), 1.0) << k.name;
    double most = 0;
    int far = 0, visible = 0;
    for (int r = 0; r < g.rows; ++r)
      for (int col = 0; col < g.cols; ++col) {
        const size_t i = static_cast<size_t>(r) * g.cols + col;
        // NoData cells and zeros are skipped, so the tallies below cover just the cells that at
        // least one observer sees.
        if (!g.valid[i] || g.cells[i] <= 0) continue;
        most = std::max(most, g.cells[i]);
        ++visible;
        // Nothing beyond the outer radius (3 km is about 36 cells).
        const double x = g.x0 + (col + 0.5) * g.dx, y = g.y0 - (r + 0.5) * g.dy;
        // A column is about 0.8 of a row's width on the ground at this latitude, so column steps
        // are scaled into row units. Distance is measured from a alone, so the limit must also
        // leave room for b and c, which sit about 5 row units away. The limit of 48 does: a cell
        // 40 columns east and 30 rows south gives hypot(32, 30), about 44, and passes.
        if (std::hypot((CellColumn(x) - CellColumn(a.first)) * 0.8, CellRow(y) - CellRow(a.second)) > 48) ++far;
      }
    EXPECT_EQ(most, k.most) << k.name;
    EXPECT_EQ(far, 0) << k.name;
    // Guards against a result that marks little more than the observers' own cells, which would
    // satisfy the checks on the highest count and on distance.
    EXPECT_GT(visible, 20) << k.name;
    // A cell far beyond the radius is not visible (outside the output or no count).
    EXPECT_LT(g.At(-84.35, 36.68), 1.0) << k.name;
  }
}

// Covers two ways to end without an output raster: a run that fails after creating it, and a run
// that succeeds with nothing to compute.
TEST(Viewshed2Tool, AFailedRunLeavesNoOutput) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const std::filesystem::path& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  const std::string points = MakePoints(folder, "obs", {{-84.25, 36.6}});
  const std::string out = (folder / "vs.tif").string();
  // The above-ground-level raster cannot be made: out_raster, made just
  // before it, is deleted again.
  const std::string agl = (folder / "missing" / "agl.tif").string();
  std::string err;
  // The folder named missing is not created anywhere in the test, so the second output has nowhere
  // to go while the inputs and out_raster are good.
  EXPECT_NE(RunViewshed2({"in_raster=" + dem, "in_observer_features=" + points, "out_raster=" + out,
                          "out_agl_raster=" + agl, "outer_radius=2000 Meters"},
                         &err),
            0);
  EXPECT_FALSE(std::filesystem::exists(out)) << err;
  EXPECT_FALSE(std::filesystem::exists(agl));

  // No observer on the DEM: a warning, success and no output.
  const std::string away = MakePoints(folder, "away", {{10.0, 10.0}});
  // RunViewshed2 appends to err, so without this the text of the failed run would show up in the
  // next message.
  err.clear();
  // The point is in the same coordinate system as the DEM but far outside it. The exit code must
  // still be 0, so the check for a missing file is what shows that nothing was made.
  EXPECT_EQ(RunViewshed2({"in_raster=" + dem, "in_observer_features=" + away, "out_raster=" + out}, &err), 0) << err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Observer features the data layer cannot read fail the run with its
// reason, not as a run without observers.
TEST(Viewshed2Tool, ADamagedObserverFileSaysWhatIsWrong) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const std::filesystem::path& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  // In a point shapefile the header takes 100 bytes and a record 28 (8 of record header, 20 of
  // content), so three points make 184 bytes. Cutting the .shp to 150 keeps the first record,
  // which ends at 128, and breaks the second, which would end at 156. The index and attribute
  // files still describe three features.
  const std::string points = MakePoints(folder, "obs", {{-84.25, 36.6}, {-84.26, 36.61}, {-84.27, 36.62}});
  // The last two records cut off.
  std::filesystem::resize_file(points, 150);
  const std::string out = (folder / "vs.tif").string();
  std::string err;
  EXPECT_NE(RunViewshed2({"in_raster=" + dem, "in_observer_features=" + points, "out_raster=" + out,
                          "outer_radius=2000 Meters"},
                         &err),
            0);
  EXPECT_NE(err.find("Cannot read the observer features " + points), std::string::npos) << err;
  // This text belongs to the case where the observers were read but none is on the DEM, which ends
  // in success. Finding it here would mean the read error had been taken for an empty set.
  EXPECT_EQ(err.find("No observer lies"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The inputs are read, never written: no statistics side file appears
// beside the DEM or the observers, whatever the analysis.
TEST(Viewshed2Tool, NothingIsWrittenBesideTheInputs) {
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const std::filesystem::path& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  // The inputs get a subfolder of their own and the outputs go to its parent, so a new name in the
  // listing can come only from something written beside the inputs.
  const std::filesystem::path inputs = folder / "inputs";
  std::filesystem::create_directory(inputs);
  std::filesystem::copy_file(gpzu::test::CopyOfSharedData("jacksboro_dem.tif"), inputs / "dem.tif");
  const std::string points = MakePoints(inputs, "obs", {{-84.25, 36.6}, {-84.26, 36.61}});
  // Compares file names, not contents or times: it notices an added or removed file but not a
  // changed one.
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(inputs)) names.insert(e.path().filename().string());
    return names;
  };
  // Taken after MakePoints has closed its dataset, so the shapefile's companion files are already
  // on disk and count as inputs.
  const std::set<std::string> before = listing();
  // The two runs differ in both sightline method and analysis type, and the second also writes a
  // relationship table, so different paths through the tool read the inputs.
  const std::vector<std::string> runs[] = {
      {"analysis_method=ALL_SIGHTLINES"},
      {"analysis_method=PERIMETER_SIGHTLINES", "analysis_type=OBSERVERS",
       "out_observer_region_relationship_table=" + (folder / "regions.dbf").string()},
  };
  int k = 0;
  for (const auto& words : runs) {
    // The run number goes into the output names, so the second run does not meet the first one's
    // rasters.
    std::vector<std::string> args = {"in_raster=" + (inputs / "dem.tif").string(), "in_observer_features=" + points,
                                     "out_raster=" + (folder / ("vs" + std::to_string(k) + ".tif")).string(),
                                     "out_agl_raster=" + (folder / ("agl" + std::to_string(k) + ".tif")).string(),
                                     "outer_radius=2000 Meters"};
    ++k;
    args.insert(args.end(), words.begin(), words.end());
    std::string err;
    ASSERT_EQ(RunViewshed2(args, &err), 0) << words[0] << ": " << err;
    EXPECT_EQ(listing(), before) << words[0];
  }
}

TEST(Viewshed2Tool, ValidationOfPairsAndRanges) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const std::filesystem::path& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  const std::string points = MakePoints(folder, "obs", {{-84.25, 36.6}});
  struct Case {
    std::vector<std::string> words;
    // With null, the exit code and the absence of a cancel message are still checked.
    const char* message;  // expected in the messages, or null
    // Defaults to false, so a case that lists just its words and a message expects the run to
    // fail. A case that warns and still succeeds must say true.
    bool runs = false;    // the run succeeds
  } cases[] = {
      {{"inner_radius=500 Meters", "outer_radius=500 Meters"}, "Inner radius must be less than Outer radius"},
      // Compared in metres: 1 km is not below 500 m.
      {{"inner_radius=1 Kilometers", "outer_radius=500 Meters"}, "Inner radius must be less than Outer radius"},
      {{"inner_radius=-1 Meters", "outer_radius=500 Meters"}, "A radius must not be negative"},
      {{"vertical_lower_angle=10", "vertical_upper_angle=10"},
       "Vertical lower angle must be less than Vertical upper angle"},
      {{"horizontal_start_angle=10", "horizontal_end_angle=370", "outer_radius=500 Meters"}, nullptr, true},
      // Fields are never compared, but must exist.
      {{"outer_radius=NOSUCH"}, "The observer features have no field NOSUCH"},
      {{"observer_offset=ID", "inner_radius=ID", "outer_radius=500 Meters"}, nullptr, true},
      // Outside -1 to 1 only warns, and settles the parameter before its
      // range (0 to 1) is checked.
      {{"refractivity_coefficient=1.0001", "outer_radius=500 Meters"},
       "parameter refractivity_coefficient: Heights",
       true},
      {{"refractivity_coefficient=-0.5", "outer_radius=500 Meters"}, "refractivity_coefficient", false},
      {{"analysis_type=OBSERVERS", "outer_radius=500 Meters"}, nullptr, true},
      {{"analysis_type=OBSERVERS", "outer_radius=500 Meters",
        "out_observer_region_relationship_table=" + (folder / "rel.dbf").string()},
       nullptr, true},
      {{"vertical_error=-1 Meters"}, "The vertical error must not be negative"},
      // A radius that is no distance is refused before the run.
      {{"outer_radius=-5 Meters"}, "A radius must not be negative"},
      {{"outer_radius=5 Furlongs"}, "a radius must be a finite distance: a number in map units, or a number and its unit"},
      {{"outer_radius=nan Meters"}, "a radius must be a finite distance: a number in map units, or a number and its unit"},
      {{"outer_radius=inf Meters"}, "a radius must be a finite distance: a number in map units, or a number and its unit"},
      {{"outer_radius=1e308 Meters"}, "half the earth's circumference"},
      {{"inner_radius=ID", "outer_radius=-5 Meters"}, "A radius must not be negative"},
      {{"inner_radius=-5 Meters", "outer_radius=ID"}, "A radius must not be negative"},
      // The shape field gives an elevation only to features with z values.
      {{"observer_elevation=Shape", "outer_radius=500 Meters"}, "the field Shape cannot give this value"},
      // No horizon to stand for the outer radius: said so, not "cancelled".
      {{"refractivity_coefficient=5"}, "The area the observers see cannot be formed"},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"in_raster=" + dem, "in_observer_features=" + points,
                                     "out_raster=" + (folder / ("v" + std::to_string(k++) + ".tif")).string()};
    // The words under test follow the three common ones. A case that gives no outer_radius leaves
    // that parameter unset, which the last refractivity case relies on.
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::string err;
    const int rc = RunViewshed2(args, &err);
    EXPECT_EQ(rc == 0, c.runs) << c.words[0] << ": " << err;
    if (c.message) {
      // err holds the errors followed by the ordinary messages, so the same search finds a
      // refusal's reason and the warning of a run that succeeds, as with refractivity 1.0001.
      EXPECT_NE(err.find(c.message), std::string::npos) << c.words[0] << ": " << err;
    }
    // Checked for successes and failures alike: a run that stops for a reason of its own must not
    // be reported as if the user had stopped it.
    EXPECT_EQ(err.find("cancelled"), std::string::npos) << c.words[0] << ": " << err;
  }
}

TEST(Viewshed2Tool, OutputIsIntegerUnlessThereIsAVerticalError) {
  auto* tool = new GPZUViewshed2(nullptr);
  quor::ComPtr<IGPFunction> fn;
  // The query adds a reference held by fn, so the release on the next line drops the test's first
  // one and leaves fn keeping the object alive. The raw tool pointer stays usable below for as
  // long as fn exists.
  tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  tool->InternalRelease();
  quor::ComPtr<IArray> params;
  ASSERT_EQ(fn->get_ParameterInfo(params.put()), S_OK);
  quor::ComPtr<IUnknown> e;
  // Position 5 is vertical_error in the parameter order checked by the first test.
  params->get_Element(5, e.put());
  auto edit = quor::host::As<IGPParameterEdit>(e.get());
  auto param = quor::host::As<IGPParameter>(e.get());
  ASSERT_TRUE(edit && param);
  quor::ComPtr<IGPDataType> type;
  param->get_DataType(type.put());
  GPZUFunc::OutputParamExtra out;
  // Position 2 is out_raster, the output whose cell type is being asked about.
  out.outputIndex = 2;
  // Only a positive error makes the output non-integer. A negative one still answers integer here,
  // although a real run with -1 Meters is refused, as the validation test shows.
  struct Case {
    const wchar_t* text;
    VARIANT_BOOL integer;
  } cases[] = {{L"", VARIANT_TRUE}, {L"0 Meters", VARIANT_TRUE}, {L"-1 Meters", VARIANT_TRUE},
               {L"0.5 Meters", VARIANT_FALSE}};
  for (const Case& c : cases) {
    quor::ComPtr<IGPValue> v;
    // The parameter's own data type parses the text, so the value has the kind that the tool
    // expects to find in the array. The same array serves the four cases, with put_Value replacing
    // the previous value.
    ASSERT_EQ(type->CreateValue(BString(c.text), v.put()), S_OK);
    edit->put_Value(v.get());
    // 2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that returns S_OK without
    // setting the answer fails the comparison.
    VARIANT_BOOL integer = 2;
    EXPECT_EQ(tool->IsOutputInteger(&out, params.get(), &integer), S_OK);
    // The text is wide, so a failure prints the code of its first character instead: 0 for the
    // empty text, 45 for the negative one and 48 for the other two.
    EXPECT_EQ(integer, c.integer) << static_cast<int>(c.text[0]);
  }
}

TEST(Viewshed2Tool, ObserverFieldsThatCannotBeReadFailTheRun) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const std::filesystem::path& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  // Shapefile object ids are 0, 1, ...; each unreadable offset gives 10454
  // with its object id, then its parse message.
  struct Case {
    const char* what;
    // One text for each of the two points made below. MakePoints indexes this list by point, so a
    // shorter one would be read out of range.
    std::vector<std::string> offsets;
    // An empty list also marks the case as one whose run must succeed.
    std::vector<std::string> messages;  // in this order
  } cases[] = {
      {"all read", {"2 Meters", "3 Meters"}, {}},
      {"second unreadable",
       {"2 Meters", "abc"},
       {"ERROR 10454: 1", "ERROR: \"abc\" is not a distance with a linear unit"}},
      {"both unreadable",
       {"x", "2 parsecs"},
       {"ERROR 10454: 0", "ERROR: \"x\" is not a distance", "ERROR 10454: 1", "ERROR: \"2 parsecs\" is not"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "obs" + std::to_string(k);
    // The ID field counts from 1 while the object ids in the messages count from 0, so "10454: 1"
    // means the second point, whose ID is 2. The EPSG code is spelled out only because the offsets
    // come after it in the argument list.
    const std::string points = MakePoints(folder, name.c_str(), {{-84.25, 36.6}, {-84.246, 36.6}}, 4269, c.offsets);
    const std::string out = (folder / ("vs" + std::to_string(k) + ".tif")).string();
    const std::string agl = (folder / ("agl" + std::to_string(k) + ".tif")).string();
    ++k;
    std::string err;
    const int rc = RunViewshed2({"in_raster=" + dem, "in_observer_features=" + points, "out_raster=" + out,
                                 "out_agl_raster=" + agl, "observer_offset=OFF", "outer_radius=1000 Meters"},
                                &err);
    if (c.messages.empty()) {
      EXPECT_EQ(rc, 0) << c.what << ": " << err;
      EXPECT_EQ(err.find("10454"), std::string::npos) << c.what << ": " << err;
      EXPECT_TRUE(std::filesystem::exists(out)) << c.what;
      continue;
    }
    EXPECT_NE(rc, 0) << c.what << ": " << err;
    // Each search starts where the previous match ended, which is what tests the order. With both
    // offsets unreadable, the message about "x" must come after the 10454 for object 0 and before
    // the one for object 1.
    size_t at = 0;
    for (const std::string& m : c.messages) {
      const size_t found = err.find(m, at);
      ASSERT_NE(found, std::string::npos) << c.what << ": '" << m << "' after " << at << " in " << err;
      at = found + m.size();
    }
    // The collection's errors end the run before any output is made.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(agl)) << c.what;
  }
}

#include "platform/host/data/feature.h"
#include "platform/host/gp/table_description.h"

namespace {

// The relationship table parameter after a validation: enabled, its path
// and the names and types of the fields declared on its value.
struct TableParameter {
  bool enabled = false;
  std::string path;
  // Kept in the order in which the table declares them, since the test compares the whole list.
  std::vector<std::pair<std::wstring, int32_t>> fields;
};

// Reads as far as the parameter allows and returns what it has so far. A parameter without a value
// gives an empty path and no fields, so the caller's comparisons report the difference instead of
// the helper failing.
TableParameter ReadTableParameter(IArray* params) {
  TableParameter t;
  quor::ComPtr<IUnknown> e;
  // Position 6 is out_observer_region_relationship_table.
  params->get_Element(6, e.put());
  auto p = quor::host::As<IGPParameter>(e.get());
  if (!p) return t;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  p->get_Enabled(&enabled);
  // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE rather than with 1 or true.
  t.enabled = enabled != VARIANT_FALSE;
  quor::ComPtr<IGPValue> v;
  p->get_Value(v.put());
  if (!v) return t;
  t.path = quor::ToUtf8Lossy(quor::host::ValueText(v.get()).c_str());
  quor::ComPtr<IFields> fields;
  // A value that is not a table, or a table without a field collection, leaves the list empty,
  // which is also what the disabled case expects.
  if (auto table = quor::host::As<IDETable>(v.get()); table && SUCCEEDED(table->get_Fields(fields.put())) && fields) {
    LONG n = 0;
    fields->get_FieldCount(&n);
    for (LONG i = 0; i < n; ++i) {
      quor::ComPtr<IField> f;
      BString name;
      // Stays -1 if the type cannot be read, so such a field cannot match the expected type 1.
      int32_t type = -1;
      if (FAILED(fields->get_Field(i, f.put())) || !f) continue;
      f->get_Name(name.put());
      f->get_Type(&type);
      t.fields.emplace_back(std::wstring(name.view()), type);
    }
  }
  return t;
}

}  // namespace

// Sets values and validates but does not execute, so it checks what a dialog would show before a
// run. The raster and the tables named here are never created, and the cases can share one output
// name.
TEST(Viewshed2Tool, RelationshipTableDefaultsInTheDialog) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  // The workspace is a separate folder from the one with the observers and the output, so the
  // expected path shows which of the two the default was built from.
  const gpzu::test::ScratchFolder scratch("gpzu-vs2"), workspaceScratch("gpzu-vs2");
  const std::filesystem::path &folder = scratch.path(), &workspace = workspaceScratch.path();
  ASSERT_FALSE(folder.empty() || workspace.empty());
  const std::string points = MakePoints(folder, "obs", {{-84.25, 36.6}});
  const std::vector<std::pair<std::wstring, int32_t>> regionFields = {{L"Region", 1}, {L"Observer", 1}};
  struct Case {
    const char* what;
    std::wstring analysis;
    std::wstring table;      // given by the user, or empty
    std::wstring workspace;  // setting, or empty
    bool enabled;
    std::string path;  // after validation
  } cases[] = {
      {"frequency", L"FREQUENCY", L"", L"", false, ""},
      // Named after the observer features, beside the first output, as a dBASE table.
      {"observers", L"OBSERVERS", L"", L"", true, (folder / "obs_Viewshed21.dbf").string()},
      {"observers in a workspace", L"OBSERVERS", L"", workspace.wstring(), true,
       (workspace / "obs_Viewshed21.dbf").string()},
      {"a path of the user's", L"OBSERVERS", (folder / "mine.dbf").wstring(), L"", true,
       (folder / "mine.dbf").string()},
  };
  for (const Case& c : cases) {
    auto fn = MakeViewshed2();
    // The runner gets the same file for both of its streams, so the text read back later holds
    // everything it printed.
    FILE* out = std::tmpfile();
    quor::host::ToolRunner runner(fn.get(), out, out);
    auto params = runner.Parameters();
    std::wstring error;
    for (const auto& [name, text] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"in_raster", quor::Utf8ToWide(dem).value()},
             {L"in_observer_features", quor::Utf8ToWide(points).value()},
             {L"out_raster", (folder / "vs.tif").wstring()},
             {L"analysis_type", c.analysis}})
      ASSERT_TRUE(runner.SetValue(params.get(), name, text, &error)) << c.what << ": " << quor::ToUtf8Lossy(error);
    if (!c.table.empty()) {
      // Set before validation, so the case with a user's path checks that validation keeps it and
      // still declares the fields on it.
      ASSERT_TRUE(runner.SetValue(params.get(), L"out_observer_region_relationship_table", c.table, &error));
    }
    auto env = quor::host::MakeEnvironmentManager();
    if (!c.workspace.empty()) {
      ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), L"workspace", c.workspace.c_str(), nullptr));
    }
    // Must come before the parameter is read: validation is what enables the table, fills in its
    // default path and declares its fields.
    const bool valid = runner.Validate(params.get(), env.get());
    // ReadAll also closes the file that the runner prints to, so the runner must not be used after
    // this point.
    const std::string printed = ReadAll(out);
    EXPECT_TRUE(valid) << c.what << ": " << printed;
    const TableParameter t = ReadTableParameter(params.get());
    EXPECT_EQ(t.enabled, c.enabled) << c.what;
    EXPECT_EQ(t.path, c.path) << c.what;
    if (c.enabled) {
      // Equality of the vectors covers the number of fields, their order, names and types.
      EXPECT_EQ(t.fields, regionFields) << c.what;
    }
    else EXPECT_TRUE(t.fields.empty()) << c.what;
  }
}

// ---- through the gpzu program

#include "tests/support/run_program.h"
#include "tests/support/write_grid.h"

// The relationship table a run names by default lies in the workspace
// setting, else beside the output raster; the inputs' folder gets nothing.
TEST(Viewshed2Tool, TheDefaultRelationshipTableLiesInTheWorkspaceOrBesideTheOutput) {
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const std::filesystem::path& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  const std::filesystem::path inputs = folder / "inputs", outputs = folder / "out", workspace = folder / "ws";
  // The program's temporary files get a folder of their own under the scratch folder, apart from
  // the three folders whose contents matter here.
  for (const auto& f : {inputs, outputs, workspace, folder / "tmp"}) std::filesystem::create_directories(f);
  // A tilted plane, row by row: it rises 2 per column and 1 per row, from 300 in the first cell to
  // 300 + 118 + 59 = 477 in the last.
  std::vector<double> heights;
  for (int r = 0; r < 60; ++r)
    for (int c = 0; c < 60; ++c) heights.push_back(300 + 2 * c + r);
  const std::string dem = (inputs / "dem.tif").string();
  ASSERT_TRUE(gpzu::test::WriteGrid(dem, 60, 60, GDT_Float32, heights,
                                    {{-84.33, kCell, 0, 36.65, 0, -kCell}, std::nullopt, "EPSG:4269"}));
  // The point is 0.02 degrees, or 24 cells, in from the west and north edges of the 60-cell grid.
  // The 500 m radius reaches 5 to 7 cells, so the edge of the DEM plays no part.
  const std::string points = MakePoints(inputs, "obs", {{-84.31, 36.63}});
  auto listing = [](const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  };
  // Must follow the creation of both the DEM and the points, or their own files would count as
  // additions.
  const std::set<std::string> before = listing(inputs);
  struct Case {
    const char* what;
    std::vector<std::string> env;
    // The two cases expect the table in different folders, so the one left by the first run cannot
    // satisfy the second.
    std::filesystem::path table;
  } cases[] = {
      {"beside the output", {}, outputs / "obs_Viewshed21.dbf"},
      {"in the workspace", {"--env", "workspace=" + workspace.string()}, workspace / "obs_Viewshed21.dbf"},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::vector<std::string> words = {"run", "Viewshed2", "in_raster=" + dem, "in_observer_features=" + points,
                                      "out_raster=" + (outputs / ("vs" + std::to_string(k++) + ".tif")).string(),
                                      "analysis_type=OBSERVERS", "outer_radius=500 Meters"};
    // For the first case this adds nothing, which leaves the workspace unset and the output's
    // folder as the place for the table.
    words.insert(words.end(), c.env.begin(), c.env.end());
    // Runs the built program as a separate process, so argument parsing and the --env option are
    // exercised too. The registry and temporary paths in its environment point into the scratch
    // folder.
    const auto r = gpzu::test::RunProgram(std::filesystem::path(GPZU_BINARY_DIR) / "bin" / "gpzu", words,
                                          {{"QUOR_REGISTRY", (folder / "registry.json").string()},
                                           {"TMPDIR", (folder / "tmp").string()}},
                                          folder);
    ASSERT_EQ(r.exit, 0) << c.what << ": " << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(c.table)) << c.what << ": " << r.out;
    // Repeated after each run, since the listing taken at the start holds for both.
    EXPECT_EQ(listing(inputs), before) << c.what;
  }
}
