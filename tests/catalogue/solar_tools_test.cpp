// The solar tools: what reaches the settings objects and the operator's
// places, the output stacking of the area and graphics tools, and the
// solstice rule of the sun map.
#include "GPZUFunctions/catalogue/solar/SolarTools.h"
#include "platform/basalt/create.h"
#include "platform/host/gp/host.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/solar/solar_settings.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/make_features.h"
#include "tests/support/tool_runs.h"

#include <filesystem>
#include <map>
#include <memory>

namespace {

using quor::ComPtr;
using quor::raster::PixelType;
using namespace quor::raster;

// Pins the two calendar rules apart from any tool run. Both functions are static, so no operator,
// settings object or raster is needed here.
TEST(SolarStacking, TheSolsticeRuleAndLeapYears) {
  struct Case {
    int32_t year, first, last;
    // The area and graphics test below expects the inverse of this flag as the sun map's stack
    // answer: 172 to 356 is one raster and gives VARIANT_FALSE, while 100 to 200 is not and gives
    // VARIANT_TRUE.
    bool oneRaster;
  };
  // The expected turning points are days 172 and 356, and both may end a one-raster range: 1-172
  // and 172-356 pass, but 173-357 runs past 356 and 100-200 runs over 172. A single day is not one
  // raster by itself, since 200-200 expects true and 100-100 false. A last day before the first,
  // as in 300-20, expects false.
  const Case cases[] = {
      {2015, 172, 356, true}, {2015, 100, 200, false}, {2015, 1, 172, true},  {2015, 200, 400, false},
      {2016, 366, 400, true}, {2015, 366, 400, true},  {2015, 100, 100, false}, {2015, 200, 200, true},
      {2015, 300, 20, false}, {2015, 173, 357, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SolarRadiation::SunMapIsOneRaster(c.year, c.first, c.last), c.oneRaster)
        << c.year << " " << c.first << "-" << c.last;
  // Century years are leap years only when 400 divides them, so 1900 and 2100 expect 0 while 2000
  // and 2400 expect 1.
  const std::pair<int32_t, int32_t> leap[] = {{1900, 0}, {2000, 1}, {2016, 1}, {2015, 0}, {2100, 0}, {2400, 1}};
  for (auto [year, want] : leap) EXPECT_EQ(SolarRadiation::IsLeapYear(year), want) << year;
}

// A time configuration value of the host's data type from its text ("" empty).
ComPtr<IGPValue> TimeValue(const wchar_t* text) {
  // Registration comes before the lookup by class ID. It runs again on each call of this helper,
  // so it has to stand being repeated within one process.
  RegisterCatalogueOpClasses();
  ComPtr<IGPDataType> type;
  // EXPECT is used because ASSERT needs a function that returns void. If the type cannot be made,
  // the failure is recorded and a null value is returned.
  EXPECT_EQ(quor::host::CreateByClass(CLSID_TimeConfigurationDataType, &type), S_OK);
  ComPtr<IGPValue> v;
  if (type) {
    EXPECT_EQ(type->CreateValue(BString(text).get(), v.put()), S_OK) << quor::ToUtf8Lossy(text);
  }
  return v;
}

// Asks each tool, without running it, whether one output parameter is a stack. The answer has two
// parts that vary separately, the HRESULT and the flag: the skymap row expects S_FALSE with the
// flag written, and the sunmap without a time expects E_FAIL with the flag already at
// VARIANT_TRUE.
TEST(SolarStacking, TheAreaAndGraphicsToolsDecideFromTheTimeConfiguration) {
  // Differs from VARIANT_TRUE (-1) and VARIANT_FALSE (0), so a call that leaves the flag alone can
  // be told from one that writes either answer.
  constexpr int kUntouched = 7;
  struct Case {
    const char* name;
    bool graphics;
    int32_t index;
    const wchar_t* time;  // null: an empty value
    // Empty and false are separate states: -1 builds a Boolean value and then empties it, 0 leaves
    // it holding false.
    int each;             // -1 empty, 0 false, 1 true (area only)
    HRESULT hr;
    int stack;            // VARIANT_TRUE, VARIANT_FALSE or kUntouched
  };
  // For the area tool either special days or the interval flag is enough for a stack. The latitude
  // row meets both conditions and still expects S_FALSE with the flag untouched, because index 2
  // is not an output.
  const Case cases[] = {
      {"special days, no intervals", false, 1, L"SpecialDays", 0, S_OK, VARIANT_TRUE},
      {"within a day, intervals", false, 16, L"WithinDay 2025 172 8 16", 1, S_OK, VARIANT_TRUE},
      {"within a day, no intervals", false, 17, L"WithinDay 2025 172 8 16", 0, S_OK, VARIANT_FALSE},
      {"no time, intervals", false, 18, nullptr, 1, S_OK, VARIANT_TRUE},
      {"nothing given", false, 1, nullptr, -1, S_FALSE, kUntouched},
      {"the latitude", false, 2, L"SpecialDays", 1, S_FALSE, kUntouched},
      {"viewshed", true, 1, nullptr, -1, S_OK, VARIANT_TRUE},
      {"skymap", true, 13, L"WholeYear 2025", -1, S_FALSE, VARIANT_TRUE},
      {"sunmap, no time", true, 10, nullptr, -1, E_FAIL, VARIANT_TRUE},
      {"sunmap, special days", true, 10, L"SpecialDays", -1, S_OK, VARIANT_FALSE},
      {"sunmap, within a day", true, 10, L"WithinDay 2025 10 6 18", -1, S_OK, VARIANT_FALSE},
      {"sunmap, a whole year", true, 10, L"WholeYear 2025", -1, S_OK, VARIANT_TRUE},
      {"sunmap, summer to winter", true, 10, L"MultipleDays 2015 172 356", -1, S_OK, VARIANT_FALSE},
      {"sunmap, over the summer solstice", true, 10, L"MultipleDays 2015 100 200", -1, S_OK, VARIANT_TRUE},
      {"sunmap, winter to summer", true, 10, L"MultipleDays 2015 1 172", -1, S_OK, VARIANT_FALSE},
      {"sunmap, one spring day", true, 10, L"MultipleDays 2015 100 100", -1, S_OK, VARIANT_TRUE},
      {"sunmap, into the next year", true, 10, L"MultipleDays 2015 300 20", -1, S_OK, VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The casts give both branches of the conditional one pointer type. The raw pointer is
    // released at the end of each pass, and the checks between are EXPECTs, so a failed one does
    // not skip that release.
    GPZUSolarTool* tool = c.graphics ? static_cast<GPZUSolarTool*>(new GPZUSolarRadiationGraphics(nullptr))
                                     : static_cast<GPZUSolarTool*>(new GPZUAreaSolarRadiation(nullptr));
    auto values = quor::host::MakeArray();
    // Position 7 has two meanings: the time configuration in the graphics tool and the interval
    // flag in the area tool. That is why the flag is filled in below only when the case is not a
    // graphics one.
    const int32_t timeIndex = c.graphics ? 7 : 4, eachIndex = 7;
    // Every parameter gets a value, an empty string where the case has nothing to say, so that the
    // positions in the array match the tool's parameter indexes.
    for (int32_t i = 0; i < tool->recordCount(); ++i) {
      ComPtr<IGPValue> v = quor::host::MakeStringValue(L"");
      // A missing time is still a value of the time configuration type, made from empty text, and
      // not a plain empty string.
      if (i == timeIndex) v = TimeValue(c.time ? c.time : L"");
      if (!c.graphics && i == eachIndex) {
        v = quor::host::MakeBooleanValue(c.each == 1);
        if (c.each < 0) v->Empty();
      }
      values->Add(v.get());
    }
    VARIANT_BOOL stack = kUntouched;
    EXPECT_EQ(tool->IsOutputStack(c.index, values.get(), &stack), c.hr);
    EXPECT_EQ(stack, c.stack);
    // A null result pointer expects E_POINTER in every case, including those that otherwise answer
    // S_FALSE or E_FAIL, so the pointer check has to come before the decision on the index.
    EXPECT_EQ(tool->IsOutputStack(c.index, values.get(), nullptr), E_POINTER);
    tool->InternalRelease();
  }
}

// What an operator call received: the settings read back and the seven places.
struct Received {
  int32_t surfaceKind = 0, slopeAspect = 0, directions = 0, zenith = 0, azimuth = 0, model = 0, days = 0, skySize = 0;
  // An offset of -1 means that no double arrived, which keeps it apart from a real offset of 0.0,
  // the value the graphics tool is expected to pass.
  double offset = -1, zFactor = 0, latitude = 0, proportion = 0, transmittivity = 0, hours = 0;
  bool points = false, period = false, each = false;
  bool placesExist = true;  // every named place is a file at the call
  std::vector<std::string> places;
  std::vector<std::string> names;  // the outputs named to the operator, in order
};

// Takes the operator's place during a tool run: it reads both settings objects back through their
// getters, notes the seven places and the output names, and then fails. No output is computed, so
// the test sees just what the tool passed in and how it cleans up after a failure.
class CapturingSolarOp final : public ops::ComObject<ISolarRadiationOp, ops::OpBaseImpl, quor::data::AnalysisPrivateBase> {
 public:
  // The log is shared because the tool run creates and releases the operator, while the test reads
  // the entries afterwards.
  explicit CapturingSolarOp(std::shared_ptr<std::vector<Received>> log) : log_(std::move(log)) {}
  HRESULT SolarRadiation(IGeoDataset*, IUnknown* topography, IUnknown* solar, BSTR o0, BSTR o1, BSTR o2, BSTR o3,
                         BSTR o4, BSTR o5, BSTR o6, IUnknown** out) override {
    *out = nullptr;
    Received r;
    auto t = ComPtr<IUnknown>(topography).As<ITopographySettings>();
    auto s = ComPtr<IUnknown>(solar).As<ISolarSettings>();
    VARIANT offset, points;
    VariantInit(&offset);
    VariantInit(&points);
    t->GetSurface(&r.surfaceKind, &offset, &points);
    r.offset = offset.vt == VT_R8 ? offset.dblVal : -1;
    // Only the presence of a points object is kept, so the variant can be cleared right after
    // without leaving a dangling pointer in the record.
    r.points = points.vt == VT_UNKNOWN && points.punkVal;
    VariantClear(&offset);
    VariantClear(&points);
    t->get_SlopeAspectInputType(&r.slopeAspect);
    t->get_CalculationDirections(&r.directions);
    t->get_ZFactor(&r.zFactor);
    ComPtr<IUnknown> period;
    s->get_TimeConfiguration(period.put());
    r.period = period != nullptr;
    s->get_Latitude(&r.latitude);
    s->get_SkySize(&r.skySize);
    s->get_ZenithDivisions(&r.zenith);
    s->get_AzimuthDivisions(&r.azimuth);
    s->get_DiffuseModelType(&r.model);
    s->get_DiffuseProportion(&r.proportion);
    s->get_DayInterval(&r.days);
    s->get_HourInterval(&r.hours);
    VARIANT_BOOL each = VARIANT_FALSE;
    s->get_EachInterval(&each);
    r.each = each != VARIANT_FALSE;
    s->get_Transmittivity(&r.transmittivity);
    // Empty places are kept as empty strings, so an index in this list is the operator's argument
    // position.
    for (BSTR b : {o0, o1, o2, o3, o4, o5, o6}) {
      r.places.push_back(ops::Narrow(b));
      // Existence has to be tested during the call, since the tables are gone once the tool
      // returns. Raster outputs do not exist yet at this point and turn the flag false, so only
      // the points case checks it.
      if (!r.places.back().empty() && !std::filesystem::exists(r.places.back())) r.placesExist = false;
    }
    // Unnamed outputs are skipped here, unlike in the places: global and diffuse give places {glb,
    // "", dif, ...} but names {glb, dif}.
    for (LONG i = 0; i < 7; ++i) {
      BString name;
      get_OutputName(i, name.put());
      if (name.get() && SysStringLen(name.get())) r.names.push_back(ops::Narrow(name.get()));
    }
    log_->push_back(r);
    // Failing after the entry is logged sends the tool down its error path, which the loop at the
    // end of the test relies on.
    return E_FAIL;
  }

 private:
  std::shared_ptr<std::vector<Received>> log_;
};

class SolarTools : public quor::raster::testing::RasterTest {};

TEST_F(SolarTools, TheSettingsAndPlacesReachTheOperatorAndTemporaryTablesGo) {
  const std::string in = Make("in.tif", PixelType::F32, 4, 4, std::vector<double>(16, 10.0), -9999.0);
  const std::string points = gpzu::test::MakePointFeatures(dir_, "pts", {{115, 185}}, 32616);
  ASSERT_FALSE(points.empty());
  // Two folders let the points case show that each temporary table is put beside its own output.
  std::filesystem::create_directories(dir_ / "a");
  std::filesystem::create_directories(dir_ / "b");
  auto log = std::make_shared<std::vector<Received>>();
  // While this object lives, a request for the solar operator's class ID gets the capturing one,
  // so it must stay in scope until the last case has run.
  quor::ScopedClassOverride swap(CLSID_RasterSolarRadiationOp, [log](IUnknown*, REFIID riid, void** ppv) {
    auto* op = new CapturingSolarOp(log);
    // This reference keeps the object alive across QueryInterface. After the Release, the caller's
    // reference is what holds it, and if the interface was refused the object goes away.
    op->AddRef();
    HRESULT hr = op->QueryInterface(riid, ppv);
    op->Release();
    return hr;
  });
  using Runner = gpzu::test::RunResult (*)(const std::vector<std::string>&);
  struct Case {
    const char* name;
    Runner run;
    std::vector<std::string> args;
    std::function<void(const Received&)> check;
  };
  const std::string glb = Path("glb.tif"), dif = Path("dif.tif"), view = Path("view.tif"), sun = Path("sun.tif"),
                    sky = Path("sky.tif");
  const Case cases[] = {
      {"area, global only", &gpzu::test::RunTool<GPZUAreaSolarRadiation>,
       {"in_surface_raster=" + in, "out_global_radiation_raster=" + glb},
       [&](const Received& r) {
         // The area outputs take places 0 to 3 (global, direct, diffuse, duration) and the
         // graphics outputs places 4 to 6 (sun map, sky map, viewshed).
         EXPECT_EQ(r.places, (std::vector<std::string>{glb, "", "", "", "", "", ""}));
         EXPECT_EQ(r.names, std::vector<std::string>{glb});
         EXPECT_EQ(r.surfaceKind, 1);
         EXPECT_EQ(r.offset, -1);
         EXPECT_FALSE(r.points || r.period || r.each);
         EXPECT_EQ(r.slopeAspect, 1);
         // The arguments name only the surface and the output, so the numbers from here on are the
         // tool's defaults.
         EXPECT_EQ(r.directions, 32);
         EXPECT_EQ(r.skySize, 200);
         EXPECT_EQ(r.days, 14);
         EXPECT_EQ(r.hours, 0.5);
         EXPECT_EQ(r.zenith, 8);
         EXPECT_EQ(r.azimuth, 8);
         EXPECT_EQ(r.model, 1);
         EXPECT_EQ(r.proportion, 0.3);
         EXPECT_EQ(r.transmittivity, 0.5);
       }},
      {"area, global and diffuse, chosen values", &gpzu::test::RunTool<GPZUAreaSolarRadiation>,
       {"in_surface_raster=" + in, "out_global_radiation_raster=" + glb, "out_diffuse_radiation_raster=" + dif,
        "latitude=-33.5", "sky_size=300", "time_configuration=MultipleDays 2024 10 40", "day_interval=5",
        "hour_interval=0.25", "each_interval=INTERVAL", "z_factor=2", "slope_aspect_input_type=FLAT_SURFACE",
        "calculation_directions=16", "zenith_divisions=4", "azimuth_divisions=12",
        "diffuse_model_type=STANDARD_OVERCAST_SKY", "diffuse_proportion=0.4", "transmittivity=0.7"},
       [&](const Received& r) {
         // The diffuse output is named second but goes to place 2.
         EXPECT_EQ(r.places, (std::vector<std::string>{glb, "", dif, "", "", "", ""}));
         EXPECT_EQ(r.names, (std::vector<std::string>{glb, dif}));
         EXPECT_TRUE(r.period && r.each);
         EXPECT_EQ(r.latitude, -33.5);
         // The values differ from the defaults checked in the first case, so a dropped argument
         // shows up. Zenith 4 and azimuth 12 also differ from each other, which reveals a swap.
         EXPECT_EQ(r.skySize, 300);
         EXPECT_EQ(r.days, 5);
         EXPECT_EQ(r.hours, 0.25);
         EXPECT_EQ(r.zFactor, 2.0);
         EXPECT_EQ(r.slopeAspect, 2);
         EXPECT_EQ(r.directions, 16);
         EXPECT_EQ(r.zenith, 4);
         EXPECT_EQ(r.azimuth, 12);
         EXPECT_EQ(r.model, 2);
         EXPECT_EQ(r.proportion, 0.4);
         EXPECT_EQ(r.transmittivity, 0.7);
       }},
      {"points, all four outputs", &gpzu::test::RunTool<GPZUPointsSolarRadiation>,
       {"in_surface_raster=" + in, "in_points_feature_or_table=" + points,
        "out_global_radiation_features=" + Path("a/g.shp"), "height_offset=2.5",
        "out_direct_radiation_features=" + Path("b/d.shp"), "out_diffuse_radiation_features=" + Path("a/f.shp"),
        "out_direct_duration_features=" + Path("b/u.shp")},
       [&](const Received& r) {
         EXPECT_EQ(r.surfaceKind, 2);
         EXPECT_EQ(r.offset, 2.5);
         EXPECT_TRUE(r.points);
         const char* prefixes[] = {"rdglb", "rddir", "rddif", "rddur"};
         const char* folders[] = {"a", "b", "a", "b"};
         for (int k = 0; k < 4; ++k) {
           const std::filesystem::path p(r.places[k]);
           EXPECT_EQ(p.parent_path(), dir_ / folders[k]) << p;
           // rfind with start position 0 can match only at the beginning, so this tests the prefix
           // and leaves the rest of the file name open.
           EXPECT_EQ(p.filename().string().rfind(prefixes[k], 0), 0u) << p;
           EXPECT_EQ(p.extension(), ".txt");
         }
         EXPECT_EQ(r.places[4] + r.places[5] + r.places[6], "");
         EXPECT_TRUE(r.placesExist) << "the temporary names are taken before the call";
       }},
      {"graphics, viewshed only", &gpzu::test::RunTool<GPZUSolarRadiationGraphics>,
       {"in_surface_raster=" + in, "out_viewshed_raster=" + view},
       [&](const Received& r) {
         EXPECT_EQ(r.places, (std::vector<std::string>{"", "", "", "", "", "", view}));
         EXPECT_EQ(r.names, std::vector<std::string>{view});
         // The graphics tool uses surface kind 2 and a zero offset even when no points are given;
         // the area tool expects kind 1 and no offset.
         EXPECT_EQ(r.surfaceKind, 2);
         EXPECT_EQ(r.offset, 0.0);
         EXPECT_FALSE(r.points);
       }},
      {"graphics, all three, fixed radiation values", &gpzu::test::RunTool<GPZUSolarRadiationGraphics>,
       {"in_surface_raster=" + in, "out_viewshed_raster=" + view, "in_points_feature_or_table=" + points,
        "time_configuration=WholeYear 2025", "out_sunmap_raster=" + sun, "out_skymap_raster=" + sky,
        "calculation_directions=64"},
       [&](const Received& r) {
         EXPECT_EQ(r.places, (std::vector<std::string>{"", "", "", "", sun, sky, view}));
         // Names follow the order of the places, not of the arguments: the viewshed is given first
         // but comes last.
         EXPECT_EQ(r.names, (std::vector<std::string>{sun, sky, view}));
         EXPECT_TRUE(r.points && r.period);
         // Neither this setting nor the three radiation values below are among the arguments; the
         // tool supplies them itself.
         EXPECT_EQ(r.slopeAspect, 2);
         EXPECT_EQ(r.directions, 64);
         EXPECT_EQ(r.model, 1);
         EXPECT_EQ(r.proportion, 0.3);
         EXPECT_EQ(r.transmittivity, 0.5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied in place, because the operator factory holds the same vector, and so that the size
    // check counts this run's calls alone.
    log->clear();
    auto run = c.run(c.args);
    EXPECT_NE(run.exit, 0);
    // Guards the front() calls below; a tool that stops before reaching the operator, or calls it
    // twice, ends the test here with its output shown.
    ASSERT_EQ(log->size(), 1u) << run.out << run.err;
    c.check(log->front());
    // Nothing is connected after the failed call, and no temporary table stays.
    for (const std::string& p : log->front().places)
      if (!p.empty()) {
        // In the points case these are the same tables that had to exist during the call, so
        // together the two checks show they were made and then removed.
        EXPECT_FALSE(std::filesystem::exists(p)) << p;
      }
  }
}

}  // namespace
