// The visibility tool: what it hands the surface operator's second
// interface (type code, NoData flag, the nine observer settings), the
// curvature correction kept whatever the analysis type, its runs on the
// real operator against the viewshed tool with the same observer fields,
// the observer settings' choices and defaults, and the layer drawn again.
#include "GPZUFunctions/catalogue/surface/ViewshedTools.h"
#include "GPZUFunctions/catalogue/surface/VisibilityTool.h"
#include "platform/host/data/drivers.h"
#include "platform/basalt/create.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/services.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/make_features.h"
#include "tests/support/read_grid.h"
#include "tests/support/recording_operator.h"
#include "tests/support/tool_runs.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>

namespace {

using gpzu::test::ReadGrid;
using quor::raster::PixelType;

// The helpers that return a value check with EXPECT, because gtest's ASSERT macros return from the
// function without one. A failure inside a helper is therefore recorded and the test goes on.
class VisibilityTool : public quor::raster::testing::RasterTest {
 protected:
  // A 30 x 24 DEM of 10 m cells with a wall across x = 100..115.
  std::string Wall() {
    std::vector<double> cells;
    // Cells are listed row by row from the north, the order in which the raster is written.
    // Columns 10 and 11 stand 30 high and the rest of the ground is 0.
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 30; ++c) cells.push_back(c >= 10 && c <= 11 ? 30.0 : 0.0);
    return Make("wall.tif", PixelType::F64, 30, 24, cells, -9999.0, {0, 10, 0, 240, 0, -10});
  }
  // One point observer with real fields.
  std::string Eye(const std::string& name, const std::vector<std::pair<const char*, double>>& fields) {
    const std::string path = Path(name + ".shp");
    GDALDataset* ds = quor::data::VectorDriverFor("shp")->Create(path.c_str(), 0, 0, 0,
                                                                                        GDT_Unknown, nullptr);
    EXPECT_NE(ds, nullptr);
    OGRSpatialReference sr;
    // EPSG 32616 is UTM zone 16 north, whose unit is the metre, so the offsets and radii used with
    // these observers are plain metres.
    sr.importFromEPSG(32616);
    OGRLayer* layer = ds->CreateLayer(name.c_str(), &sr, wkbPoint, nullptr);
    OGRFieldDefn id("ID", OFTInteger);
    EXPECT_EQ(layer->CreateField(&id), OGRERR_NONE);
    for (const auto& [n, v] : fields) {
      OGRFieldDefn f(n, OFTReal);
      EXPECT_EQ(layer->CreateField(&f), OGRERR_NONE);
    }
    // The feature is built on the layer's definition, so the fields have to be created before this
    // line. The values are then set by field name in a second loop over the same list.
    OGRFeature f(layer->GetLayerDefn());
    for (const auto& [n, v] : fields) f.SetField(n, v);
    // On the grid of Wall this falls in column 5 (51.3 / 10) and row 12 ((240 - 118.2) / 10 =
    // 12.18), west of the wall and off the cell borders.
    OGRPoint p(51.3, 118.2);
    f.SetGeometry(&p);
    EXPECT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    GDALClose(ds);
    return path;
  }
  // The tool is a template parameter so that the viewshed and the visibility tool can be run on
  // the same inputs and their grids compared cell by cell.
  template <class Tool>
  gpzu::test::Grid Run(const std::string& dem, const std::string& eyes, std::vector<std::string> args) {
    // The counter is raised before use, giving out1.tif, out2.tif and so on, so a later run in the
    // same test does not write over a raster made earlier.
    const std::string out = Path("out" + std::to_string(++runs_) + ".tif");
    args.insert(args.begin(), {"in_raster=" + dem, "in_observer_features=" + eyes, "out_raster=" + out});
    auto run = gpzu::test::RunTool<Tool>(args);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    return ReadGrid(out);
  }
  int runs_ = 0;
};

// The recorder collects the calls made to the surface operator, so this test looks at the
// arguments and not at a raster. The tool's exit code is not checked; its output is only shown if
// the number of calls is wrong.
TEST_F(VisibilityTool, HandsTheTypeCodeTheNoDataFlagAndTheObserverSettings) {
  const std::string dem = Wall();
  const std::string eye = Eye("eye", {{"OFFSETA", 3}, {"SPOT", 2}});
  // Expected holds thirteen texts: type code, NoData flag, z factor and refractivity coefficient,
  // then the nine observer settings. The two arguments before the type code are left out of the
  // comparison.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> expected;  // from the type code on
  };
  // Joins the four leading texts to the nine settings. A case that names no settings gets the list
  // expected for observers that have OFFSETA and SPOT fields, as this eye does.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> settings = {}) {
    // Left empty, the observer elevation and offset take the observers'
    // SPOT and OFFSETA fields; the others become empty texts.
    if (settings.empty()) settings = {"", "SPOT", "OFFSETA", "", "", "", "", "", ""};
    head.insert(head.end(), settings.begin(), settings.end());
    return head;
  };
  // The type code is 1 for FREQUENCY and 2 for OBSERVERS, plus 2 with the curvature correction, so
  // curved OBSERVERS gives 4. Settings arrive as the text that was typed: 1e+03 is not rewritten
  // as 1000, and -10 keeps its sign.
  const Case cases[] = {
      {"defaults", {}, with({"1", "false", "1", "0.13"})},
      {"observers in lower case", {"analysis_type=observers"}, with({"2", "false", "1", "0.13"})},
      {"frequency curved", {"curvature_correction=CURVED_EARTH"}, with({"3", "false", "1", "0.13"})},
      {"observers curved, NoData", {"analysis_type=OBSERVERS", "curvature_correction=CURVED_EARTH",
                                    "nonvisible_cell_value=NODATA", "z_factor=2", "refractivity_coefficient=0.2"},
       with({"4", "true", "2", "0.2"})},
      {"settings as text",
       {"surface_offset=2", "observer_elevation=SPOT", "observer_offset=OFFSETA", "inner_radius=-10",
        "outer_radius=1e+03", "horizontal_start_angle=10", "horizontal_end_angle=350", "vertical_upper_angle=45",
        "vertical_lower_angle=-45"},
       with({"1", "false", "1", "0.13"}, {"2", "SPOT", "OFFSETA", "-10", "1e+03", "10", "350", "45", "-45"})},
  };
  gpzu::test::RecordingOperators rec({CLSID_RasterSurfaceOp});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder outlives the cases, so it is emptied before each one. Otherwise the second case
    // would find two calls and fail the count below.
    rec.Clear();
    // The case's index in the array, taken from its address, gives each case its own output name.
    // This works because c is a reference; a copy would have an address outside the array.
    const std::string out = Path(std::string("rec") + std::to_string(&c - cases) + ".tif");
    std::vector<std::string> args{"in_raster=" + dem, "in_observer_features=" + eye, "out_raster=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = gpzu::test::RunTool<GPZUVisibility>(args);
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    EXPECT_EQ(rec.calls()[0].method, "Visibility");
    const auto& got = rec.calls()[0].args;
    // Stops the case before begin() + 2 can step past the end of a shorter argument list.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), c.expected);
  }
}

// Calls the mapping directly, with no tool or raster involved. The words match in any letter case,
// and an empty type counts as FREQUENCY: it gives 3 with the correction and 1 without.
TEST_F(VisibilityTool, EveryAnalysisTypeKeepsTheCurvatureCorrection) {
  struct Case {
    const wchar_t* type;
    bool curvature;
    int32_t code;
  };
  // An analysis type other than the two words used to drop the correction.
  const Case cases[] = {{L"FREQUENCY", false, 1}, {L"observers", false, 2}, {L"FREQUENCY", true, 3},
                        {L"Observers", true, 4},  {L"", true, 3},           {L"", false, 1}};
  for (const Case& c : cases) EXPECT_EQ(GPZUFunc::VisibilityTypeOf(c.type, c.curvature), c.code);
}

TEST_F(VisibilityTool, SettingsGivenAsNumbersOrFieldsSeeAsTheFieldsDo) {
  const std::string dem = Wall();
  // HIGH repeats the value of OFFSETA, so naming it as the observer offset must give the same
  // raster. The plain observer has no such fields and gets 45 and 150 as numbers instead.
  const std::string withFields = Eye("fields", {{"OFFSETA", 45}, {"HIGH", 45}, {"RADIUS2", 150}});
  const std::string plain = Eye("plain", {});
  const auto viewshed = Run<GPZUViewshedTool>(dem, withFields, {});
  struct Case {
    const char* name;
    std::string eyes;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"conventional fields", withFields, {}},
      {"numbers", plain, {"observer_offset=45", "outer_radius=150"}},
      {"a field of another name", withFields, {"observer_offset=high"}},
  };
  // Some cells have to be hidden for the comparison to mean anything. An eye at 45 looks over the
  // wall of 30, and if the whole grid were seen, settings that had no effect could still match.
  int hidden = 0;
  for (size_t k = 0; k < viewshed.cells.size(); ++k) hidden += viewshed.cells[k] == 0;
  EXPECT_GT(hidden, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid = Run<GPZUVisibility>(dem, c.eyes, c.args);
    EXPECT_EQ(grid.cells, viewshed.cells);
  }
  // Cells nobody sees become NoData when asked, and the above ground level
  // is written beside.
  const std::string agl = Path("agl.tif");
  const auto nodata = Run<GPZUVisibility>(dem, withFields, {"nonvisible_cell_value=NODATA", "out_agl_raster=" + agl});
  // Read after the run above, which writes this raster as a second output next to the visibility
  // raster.
  const auto level = ReadGrid(agl);
  // With a single observer a seen cell holds exactly 1, so validity in the NoData run must match
  // that value cell for cell. A seen cell needs no height added to come into view, hence a level
  // of 0 within a millimetre.
  for (size_t k = 0; k < viewshed.cells.size(); ++k) {
    EXPECT_EQ(nodata.valid[k] != 0, viewshed.cells[k] == 1) << k;
    if (viewshed.cells[k] == 1) {
      EXPECT_LE(level.cells[k], 1e-3) << k;
    }
  }
  // A field the observers do not have is refused by name.
  auto run = gpzu::test::RunTool<GPZUVisibility>({"in_raster=" + dem, "in_observer_features=" + plain,
                                                  "out_raster=" + Path("bad.tif"), "observer_offset=NOSUCH"});
  // The helper Run is not used for this case because it expects an exit code of 0.
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("NOSUCH")) << run.out << run.err;
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives the validation tests a suite name of their own while they
// reuse Wall and the other helpers.
class VisibilityValidation : public VisibilityTool {};

TEST_F(VisibilityValidation, ObserverSettingsAreCheckedAsNumbersOrFields) {
  const std::string dem = Wall();
  // Observers with two numeric fields and a text field.
  const std::string eyes = Path("named.shp");
  {
    GDALDataset* ds = quor::data::VectorDriverFor("shp")->Create(eyes.c_str(), 0, 0, 0,
                                                                                        GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    // The layer is made without a spatial reference, and the cases without a message show that
    // validation accepts such observers.
    OGRLayer* layer = ds->CreateLayer("named", nullptr, wkbPoint, nullptr);
    OGRFieldDefn a("OFFSETA", OFTReal), b("RADIUS2", OFTReal), t("NAME", OFTString);
    ASSERT_EQ(layer->CreateField(&a), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&b), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&t), OGRERR_NONE);
    OGRFeature f(layer->GetLayerDefn());
    OGRPoint p(51.3, 118.2);
    f.SetGeometry(&p);
    ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    GDALClose(ds);
  }
  struct Case {
    const char* name;
    std::vector<std::pair<std::wstring, std::string>> settings;
    const char* message;  // null: none
    // When this is false the message is a warning: it has to appear, yet validation must still
    // succeed.
    bool error = true;
  };
  // The cases sit on both sides of each limit: 0 passes and -1 fails, 360 passes and 360.5 fails,
  // -90 passes and -91 fails. Radii are compared without their sign, so -100 against 200 passes
  // and 500 against 500 fails. A radius given as a field is not compared, since its value differs
  // from observer to observer.
  const Case cases[] = {
      {"negative surface offset", {{L"surface_offset", "-1"}}, "10116: parameter surface_offset: surface_offset must not be negative"},
      {"zero surface offset", {{L"surface_offset", "0"}}, nullptr},
      {"negative observer offset", {{L"observer_offset", "-0.5"}}, "10116: parameter observer_offset: observer_offset must not be negative"},
      {"start angle 360", {{L"horizontal_start_angle", "360"}}, nullptr},
      {"start angle 360.5", {{L"horizontal_start_angle", "360.5"}}, "The angle must lie between 0 and 360"},
      {"lower angle -90", {{L"vertical_lower_angle", "-90"}}, nullptr},
      {"lower angle -91", {{L"vertical_lower_angle", "-91"}}, "The angle must lie between -90 and 90"},
      {"inner equals outer", {{L"inner_radius", "500"}, {L"outer_radius", "500"}},
       "10433: parameter inner_radius: Absolute inner_radius must be less than Absolute outer_radius"},
      {"absolute values", {{L"inner_radius", "-100"}, {L"outer_radius", "200"}}, nullptr},
      {"outer radius a field", {{L"inner_radius", "500"}, {L"outer_radius", "RADIUS2"}}, nullptr},
      {"equal horizontal angles", {{L"horizontal_start_angle", "90"}, {L"horizontal_end_angle", "90"}},
       "733: parameter horizontal_start_angle: horizontal_start_angle must not equal horizontal_end_angle"},
      {"one horizontal angle", {{L"horizontal_start_angle", "90"}}, nullptr},
      {"equal vertical angles", {{L"vertical_upper_angle", "10"}, {L"vertical_lower_angle", "10"}},
       "733: parameter vertical_upper_angle: vertical_upper_angle must not equal vertical_lower_angle"},
      {"a text field", {{L"observer_offset", "NAME"}}, "the observer features have no field NAME"},
      {"no such field", {{L"observer_offset", "HEIGHT"}}, "the observer features have no field HEIGHT"},
      {"a numeric field", {{L"observer_offset", "offseta"}}, nullptr},
      {"a field used twice", {{L"inner_radius", "RADIUS2"}, {L"outer_radius", "RADIUS2"}},
       "Field RADIUS2 is already used by another observer parameter", false},
      {"a field used twice in other case", {{L"inner_radius", "radius2"}, {L"outer_radius", "RADIUS2"}},
       "is already used by another observer parameter", false},
  };
  // This program loads no string table: the messages name the parameters,
  // and each stands in its parameter's place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tool and session for each case, so that a setting or message from one case cannot
    // reach the next.
    auto tool = gpzu::test::MakeTool<GPZUVisibility>();
    gpzu::test::ToolSession session(tool.get());
    ASSERT_TRUE(session.Set(L"in_raster", dem));
    ASSERT_TRUE(session.Set(L"in_observer_features", eyes));
    ASSERT_TRUE(session.Set(L"out_raster", Path("v.tif")));
    // Setting a bad value must succeed in itself; it is Validate that reports it. The settings go
    // in one by one, so a rule about two of them is judged once both are in place.
    for (const auto& [name, value] : c.settings) ASSERT_TRUE(session.Set(name, value)) << session.Errors();
    const bool valid = session.Validate(nullptr);
    // Output and error text are joined, because the cases expect warnings as well as errors and
    // the search should not depend on where either is written.
    const std::string said = session.Out() + session.Errors();
    // A null message means the settings must be accepted. Leaving the loop body here also keeps
    // the null pointer away from find, which needs a real string.
    if (!c.message) {
      EXPECT_TRUE(valid) << said;
      continue;
    }
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    EXPECT_EQ(valid, !c.error) << said;
  }
}

}  // namespace

namespace {

class VisibilityChoices : public VisibilityTool {
 protected:
  // Polyline observers with z values and the fields ID (integer), OFFSETA,
  // NAME (text) and SPOT, in that order.
  std::string Lines() {
    const std::string path = Path("lines.shp");
    GDALDataset* ds = quor::data::VectorDriverFor("shp")->Create(path.c_str(), 0, 0, 0,
                                                                                        GDT_Unknown, nullptr);
    EXPECT_NE(ds, nullptr);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    // The 25D type gives the lines z values, and these are what adds Shape.Z to the choices
    // offered for the settings.
    OGRLayer* layer = ds->CreateLayer("lines", &sr, wkbLineString25D, nullptr);
    OGRFieldDefn id("ID", OFTInteger), a("OFFSETA", OFTReal), n("NAME", OFTString), s("SPOT", OFTReal);
    // The order of creation matters: the choices are expected to list the numeric fields as ID,
    // OFFSETA, SPOT, with NAME left out between the last two.
    for (OGRFieldDefn* f : {&id, &a, &n, &s}) EXPECT_EQ(layer->CreateField(f), OGRERR_NONE);
    OGRFeature f(layer->GetLayerDefn());
    OGRLineString line;
    line.addPoint(51.3, 118.2, 5.0);
    line.addPoint(61.3, 118.2, 5.0);
    f.SetGeometry(&line);
    EXPECT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    GDALClose(ds);
    return path;
  }
  // Goes from the parameter to its domain and from there to the coded value interface. A null
  // parameter, a missing domain or a domain of another kind each end in an empty list, so a caller
  // sees simply that nothing is offered.
  static std::vector<std::string> Choices(IGPParameter* p) {
    std::vector<std::string> names;
    quor::ComPtr<IGPDomain> domain;
    if (p) p->get_Domain(domain.put());
    quor::ComPtr<IGPCodedValueDomain> coded;
    if (domain) domain->QueryInterface(uuidof<IGPCodedValueDomain>(), coded.put_void());
    int32_t count = 0;
    if (coded) coded->get_CodeCount(&count);
    for (int32_t i = 0; i < count; ++i) {
      BString name;
      coded->get_Name(i, name.put());
      // A name that cannot be converted is listed as a question mark instead of being dropped, so
      // the length of the list still equals the number of codes.
      names.push_back(quor::WideToUtf8(name.view()).value_or("?"));
    }
    return names;
  }
  // A missing value and an empty one both come back as empty text; a test that needs to tell them
  // apart cannot use this.
  static std::string ValueOf(IGPParameter* p) {
    quor::ComPtr<IGPValue> v;
    if (p) p->get_Value(v.put());
    return v ? quor::ToUtf8Lossy(quor::host::ValueText(v.get()).c_str()) : std::string();
  }
};

TEST_F(VisibilityChoices, TheSettingsOfferTheNumericFieldsAndTakeTheirConventionalOnes) {
  const std::string dem = Wall();
  const std::string lines = Lines();
  auto tool = gpzu::test::MakeTool<GPZUVisibility>();
  gpzu::test::ToolSession session(tool.get());
  ASSERT_TRUE(session.Set(L"in_raster", dem));
  ASSERT_TRUE(session.Set(L"out_raster", Path("v.tif")));
  // No observers yet: nothing offered, nothing filled in.
  session.Validate(nullptr);
  // Parameters 9 to 17 are the nine observer settings, in the order in which the operator receives
  // them: 10 is the observer elevation, 11 the observer offset and 12 the inner radius.
  for (int32_t i = 9; i <= 17; ++i) {
    EXPECT_TRUE(Choices(session.Param(i).get()).empty()) << i;
    EXPECT_EQ(ValueOf(session.Param(i).get()), "") << i;
  }
  ASSERT_TRUE(session.Set(L"in_observer_features", lines));
  ASSERT_TRUE(session.Set(L"inner_radius", "-20"));
  // Validation is the step that builds the choices and fills in the conventional fields, so the
  // values are read after it.
  EXPECT_TRUE(session.Validate(nullptr)) << session.Errors();
  for (int32_t i = 9; i <= 17; ++i) {
    SCOPED_TRACE(i);
    // The numeric fields in their order, "Shape.Z" for the geometry's z
    // values; never the text field.
    std::vector<std::string> choices = Choices(session.Param(i).get());
    // Shape.Z is taken out before the order is compared, which leaves its place in the list open.
    // The size of four below, three fields and Shape.Z, then shows that it is there once.
    std::vector<std::string> fields;
    for (const std::string& c : choices)
      if (c != "Shape.Z") fields.push_back(c);
    EXPECT_EQ(fields, (std::vector<std::string>{"ID", "OFFSETA", "SPOT"}));
    EXPECT_EQ(choices.size(), 4u);
  }
  // An empty setting takes its conventional field where the observers have
  // one; one given stays as given.
  const struct {
    int32_t index;
    const char* value;
  } expected[] = {{9, ""},  {10, "SPOT"}, {11, "OFFSETA"}, {12, "-20"}, {13, ""},
                  {14, ""}, {15, ""},     {16, ""},        {17, ""}};
  for (const auto& e : expected) EXPECT_EQ(ValueOf(session.Param(e.index).get()), e.value) << e.index;
  // The filled-in fields reach the operator.
  gpzu::test::RecordingOperators rec({CLSID_RasterSurfaceOp});
  session.Execute(nullptr);
  ASSERT_EQ(rec.calls().size(), 1u) << session.Errors();
  const auto& got = rec.calls()[0].args;
  // Six arguments come before the settings: the two leading ones, type code, NoData flag, z factor
  // and refractivity coefficient. With the nine settings that makes 15, and the comparison starts
  // at the seventh.
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 6, got.end()),
            (std::vector<std::string>{"", "SPOT", "OFFSETA", "-20", "", "", "", "", ""}));
}

// A display that shows one layer and records what it is asked to draw again.
class FakeDisplay final : public quor::data::ComObject<IGPLayerDisplay> {
 public:
  FakeDisplay(std::wstring shown, IUnknown* layer) : shown_(std::move(shown)), layer_(layer) {}
  // The result is cleared first, so a caller never reads a stale pointer. Not found is S_FALSE,
  // which is a success code: a caller has to look at the exact code or the pointer. A layer that
  // is found goes out with a reference of its own, which the caller must release.
  HRESULT FindLayer(BSTR name, IUnknown** layer) override {
    *layer = nullptr;
    asked.emplace_back(name ? name : L"");
    if (!name || shown_ != name) return S_FALSE;
    *layer = quor::ComPtr<IUnknown>(layer_.get()).Detach();
    return S_OK;
  }
  HRESULT RefreshLayer(IUnknown* layer) override {
    // Kept as a bare pointer without a reference, since the test only compares it with the layer
    // it owns itself.
    refreshed.push_back(layer);
    return S_OK;
  }
  std::vector<std::wstring> asked;
  std::vector<IUnknown*> refreshed;

 private:
  std::wstring shown_;
  quor::ComPtr<IUnknown> layer_;
};

TEST_F(VisibilityChoices, TheLayerShowingTheOutputIsDrawnAgainAfterTheRun) {
  const std::string dem = Wall();
  const std::string eye = Eye("eye", {});
  auto shownLayer = quor::host::MakeStringValue(L"a layer");
  struct Case {
    const char* name;
    const wchar_t* shown;
    bool refreshed;
  };
  const Case cases[] = {{"shown", L"seen.tif", true}, {"another layer shown", L"other.tif", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* display = new FakeDisplay(c.shown, shownLayer.get());
    // This reference is the one that Attach takes over without adding another. It keeps the
    // display alive after the tool lets go of it, so its records can still be read once the run is
    // over.
    display->AddRef();
    auto held = quor::ComPtr<FakeDisplay>::Attach(display);
    // While this object lives, a request for the layer display class is answered by the fake. It
    // is declared after the held pointer and so is destroyed first, before the display can go
    // away.
    quor::ScopedClassOverride fake(quor::host::CLSID_GPLayerDisplay, [&](IUnknown*, REFIID riid, void** ppv) {
      return display->QueryInterface(riid, ppv);
    });
    // The second case writes the same file name, so the raster left by the first is removed. In
    // the first case there is nothing to remove, which is not an error.
    std::filesystem::remove(Path("seen.tif"));
    auto run = gpzu::test::RunTool<GPZUVisibility>(
        {"in_raster=" + dem, "in_observer_features=" + eye, "out_raster=" + Path("seen.tif")});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    // The display is asked once, by file name without the folder, and this holds in both cases.
    // Only the answer decides whether a refresh follows.
    EXPECT_EQ(display->asked, std::vector<std::wstring>{L"seen.tif"});
    EXPECT_EQ(display->refreshed.size(), c.refreshed ? 1u : 0u);
    if (c.refreshed) {
      EXPECT_EQ(display->refreshed[0], static_cast<IUnknown*>(shownLayer.get()));
    }
  }
}

}  // namespace

namespace {

TEST_F(VisibilityTool, AGeographicSurfaceHidesWhatAWallHidesWithTheDefaultZFactor) {
  // WGS 84 cells of 0.0001 degree (about 9 m east, 11 m north), flat ground
  // and a wall 30 m high in column 20; the eye 1 m above column 5. With the
  // z factor left to its default (z per degree), heights still come back
  // in metres: every cell beyond the wall is hidden, every other one seen.
  const int cols = 40, rows = 5;
  std::vector<double> cells;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) cells.push_back(c == 20 ? 30.0 : 0.0);
  const double cell = 0.0001, west = -84.4, north = 36.6;
  const std::string dem =
      Make("geo_wall.tif", PixelType::F64, cols, rows, cells, -9999.0, {west, cell, 0, north, 0, -cell}, "EPSG:4326");
  // Half cells put the eye at the centre of column 5 and of row 2, the middle one of the five
  // rows.
  const std::string eye =
      gpzu::test::MakePointFeatures(dir_, "geo_eye", {{west + 5.5 * cell, north - 2.5 * cell}}, 4326);
  ASSERT_FALSE(eye.empty());
  for (const bool frequency : {true, false}) {
    SCOPED_TRACE(frequency ? "viewshed" : "visibility");
    const auto seen = frequency ? Run<GPZUViewshedTool>(dem, eye, {}) : Run<GPZUVisibility>(dem, eye, {});
    ASSERT_EQ(seen.cells.size(), cells.size());
    // The wall in column 20 faces the eye and is itself seen, so the limit includes it. Column 20
    // must hold 1 and column 21 must hold 0, in each of the rows.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        EXPECT_EQ(seen.cells[static_cast<size_t>(r) * cols + c], c <= 20 ? 1 : 0) << c << "," << r;
  }
}

}  // namespace
