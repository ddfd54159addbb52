// The environment manager's faces for script runs: the analysis environment
// of its settings, the layer lookup and the display flag; and the output
// raster domain.
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/raster_output_domain.h"
#include "platform/host/gp/run_environment.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using quor::host::As;

// Gives every test its own folder with a small raster, r.tif, and a new environment manager, so
// settings made in one test do not show in another.
class RunEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create((dir_ / "r.tif").string().c_str(), 4,
                                                                               2, 1, GDT_Byte, nullptr);
    // GDAL's order: left edge, cell width, rotation, top edge, rotation, cell height, which is
    // negative because rows run downwards. With 4 columns and 2 rows the raster covers x from 0 to
    // 10 and y from 5 to 10.
    double gt[6] = {0, 2.5, 0, 10, 0, -2.5};
    ds->SetGeoTransform(gt);
    // Closing writes the file out; the settings below open it again by path.
    GDALClose(ds);
    env_ = quor::host::MakeEnvironmentManager();
  }
  // A failed ASSERT here ends this helper and marks the test as failed, but the calling test runs
  // on.
  void Set(const wchar_t* name, const std::wstring& text) {
    std::wstring why;
    ASSERT_TRUE(quor::host::SetEnvironmentText(env_.get(), name, text.c_str(), &why)) << quor::ToUtf8Lossy(why);
  }
  std::wstring Raster() const { return quor::FromUtf8Lossy((dir_ / "r.tif").string()); }

  // Declared before env_, so it is destroyed after the manager has been released.
  gpzu::test::ScratchFolder scratch_{"run-environment"};
  fs::path dir_;
  ComPtr<IGPEnvironmentManager> env_;
};

TEST_F(RunEnvironment, SettingsMakeTheAnalysisEnvironment) {
  // Nothing set: the defaults (largest cell, intersection, no mask).
  ComPtr<IRasterAnalysisEnvironment> plain;
  ASSERT_EQ(quor::host::AnalysisEnvironmentOf(env_.get(), plain.put(), nullptr), S_OK);
  // The type says how to take the answer: a fixed value, or a rule such as the largest or smallest
  // input cell. The size is checked where the type is a value.
  LONG type = 0;
  double size = 0;
  plain->GetCellSize(&type, &size);
  EXPECT_EQ(type, quorRasterEnvMaxOf);
  ComPtr<IUnknown> mask;
  plain->get_Mask(mask.put());
  EXPECT_FALSE(mask);

  Set(L"cellSize", L"12.5");
  Set(L"extent", L"1 2 30 40");
  Set(L"mask", Raster());
  Set(L"snapRaster", Raster());
  Set(L"outputCoordinateSystem", L"EPSG:32633");
  // The script interface belongs to the same manager, so it sees the settings just made.
  ComPtr<IGPScriptEnvironment> face = As<IGPScriptEnvironment>(env_.get());
  ASSERT_TRUE(face);
  ComPtr<IRasterAnalysisEnvironment> env;
  BString error;
  ASSERT_EQ(face->GetAnalysisEnvironment(env.put(), error.put()), S_OK);
  env->GetCellSize(&type, &size);
  EXPECT_EQ(type, quorRasterEnvValue);
  EXPECT_EQ(size, 12.5);
  ComPtr<IEnvelope> extent;
  env->GetExtent(&type, extent.put());
  EXPECT_EQ(type, quorRasterEnvValue);
  // The text reads xmin, ymin, xmax, ymax, so 1 2 30 40 gives an xmin of 1 and a ymax of 40.
  quor::data::Box box = quor::data::BoxOf(extent.get());
  EXPECT_EQ(box.xmin, 1);
  EXPECT_EQ(box.ymax, 40);
  ComPtr<IUnknown> snap;
  env->get_Mask(mask.put());
  env->get_SnapRaster(snap.put());
  EXPECT_TRUE(mask);
  EXPECT_TRUE(snap);
  ComPtr<ISpatialReference> sr;
  env->get_OutSpatialReference(sr.put());
  // EPSG:32633 is a UTM zone, hence a projected system.
  EXPECT_EQ(quor::data::KindOf(sr.get()), quor::data::SpatialReferenceKind::Projected);

  // A raster's cell size, and the keywords.
  Set(L"cellSize", Raster());
  // Lets go of the earlier result, so what is read next can come from this call alone.
  env = nullptr;
  ASSERT_EQ(quor::host::AnalysisEnvironmentOf(env_.get(), env.put(), nullptr), S_OK);
  env->GetCellSize(&type, &size);
  // The cell width given to r.tif in SetUp.
  EXPECT_EQ(size, 2.5);
  Set(L"cellSize", L"minof");
  env = nullptr;
  ASSERT_EQ(quor::host::AnalysisEnvironmentOf(env_.get(), env.put(), nullptr), S_OK);
  env->GetCellSize(&type, &size);
  EXPECT_EQ(type, quorRasterEnvMinOf);
}

// These texts are accepted when set and refused when the analysis environment is made, because
// only then is a raster opened or a size judged.
TEST_F(RunEnvironment, SettingsThatCannotBeAppliedSayWhy) {
  const std::wstring missing = quor::FromUtf8Lossy((dir_ / "none.tif").string());
  const std::pair<const wchar_t*, std::wstring> cases[] = {
      {L"mask", missing},
      {L"snapRaster", missing},
      {L"cellSize", missing},
      {L"cellSize", L"-3"},
      {L"outputCoordinateSystem", L"no such system"},
  };
  // Paired with the cases by position, so both lists must keep the same order and length.
  const std::wstring expected[] = {
      L"The mask setting " + missing + L" does not open as a raster.",
      L"The snapRaster setting " + missing + L" does not open as a raster.",
      L"The cellSize setting " + missing + L" does not open as a raster.",
      L"The cellSize setting -3 is no cell size.",
      L"The outputCoordinateSystem setting no such system is no coordinate system.",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A new manager for each case: a bad setting left over from the one before could be reported
    // instead.
    auto env = quor::host::MakeEnvironmentManager();
    std::wstring why;
    ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), cases[i].first, cases[i].second.c_str(), &why));
    ComPtr<IRasterAnalysisEnvironment> made;
    BString error;
    EXPECT_EQ(As<IGPScriptEnvironment>(env.get())->GetAnalysisEnvironment(made.put(), error.put()), E_INVALIDARG);
    // A refusal hands out no half-made environment.
    EXPECT_FALSE(made);
    EXPECT_EQ(std::wstring(error.view()), expected[i]);
  }
}

TEST_F(RunEnvironment, LayersAreRastersByPathOrInTheWorkspace) {
  ComPtr<IGPLayerLookup> layers;
  ASSERT_EQ(As<IGPEnvironmentLayers>(env_.get())->get_Layers(layers.put()), S_OK);
  ComPtr<IUnknown> found;
  // Without a workspace a bare file name has no folder to be looked up in; the full path works.
  EXPECT_EQ(layers->FindLayer(BString(L"r.tif"), found.put()), S_FALSE);
  EXPECT_EQ(layers->FindLayer(BString(Raster().c_str()), found.put()), S_OK);
  EXPECT_EQ(quor::host::ValueText(As<IGPValue>(found.get()).get()).str(), Raster());
  // Set after the lookup object was fetched, which shows that it reads the workspace when asked
  // and not when made.
  Set(L"workspace", quor::FromUtf8Lossy(dir_.string()));
  found = nullptr;
  EXPECT_EQ(layers->FindLayer(BString(L"r.tif"), found.put()), S_OK);
  EXPECT_EQ(quor::host::ValueText(As<IGPValue>(found.get()).get()).str(), Raster());
  found = nullptr;
  EXPECT_EQ(layers->FindLayer(BString(L"none.tif"), found.put()), S_FALSE);
  EXPECT_FALSE(found);

  auto display = As<IGPOutputDisplay>(env_.get());
  VARIANT_BOOL add = VARIANT_FALSE;
  display->get_AddOutputsToDisplay(&add);
  EXPECT_EQ(add, VARIANT_TRUE);
  display->put_AddOutputsToDisplay(VARIANT_FALSE);
  display->get_AddOutputsToDisplay(&add);
  EXPECT_EQ(add, VARIANT_FALSE);
}

TEST(RasterOutputDomain, AdmitsOnlyFormatsTheHostCreates) {
  ComPtr<IGPDomain> domain;
  ASSERT_EQ(quor::host::CreateByClass(CLSID_GPRasterOutputDomain, &domain), S_OK);
  auto type = quor::host::MakeDataType(quor::host::CLSID_DERasterDatasetType);
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"/d/o.tif", true}, {L"/d/o.TIFF", true}, {L"/d/o.img", true}, {L"/d/bare", true},
      {L"/d/x.gdb/name", true}, {L"/d/o.asc", false}, {L"/d/o.png", false}, {L"/d/o.txt", false},
  };
  // With the check off every path is admitted. With it on, the flag in the table decides: /d/o.png
  // passes the first round and is refused in the second. Names without an extension pass both.
  for (bool check : {false, true}) {
    As<IGPRasterOutputFormat>(domain.get())->put_CheckFormat(check ? VARIANT_TRUE : VARIANT_FALSE);
    for (const auto& [path, admitted] : cases) {
      ComPtr<IGPMessage> m;
      HRESULT hr = domain->MemberOf(quor::host::MakeValue(type.get(), path).get(), m.put());
      EXPECT_EQ(hr, !check || admitted ? S_OK : S_FALSE) << quor::ToUtf8Lossy(path);
      // A message is handed out on success as well, not just on a refusal.
      ASSERT_TRUE(m);
      if (hr == S_FALSE) {
        BString why;
        m->get_Description(why.put());
        EXPECT_EQ(std::wstring(why.view()), L"The format of " + std::wstring(path) +
                                                L" is not one the host writes; give the output an extension such as "
                                                L".tif or .img.");
      }
    }
  }
  auto bands = As<IGPRasterOutputBands>(domain.get());
  // An output has at least one band.
  EXPECT_EQ(bands->put_BandCount(0), E_INVALIDARG);
  EXPECT_EQ(bands->put_BandCount(3), S_OK);
  int32_t n = 0;
  bands->get_BandCount(&n);
  EXPECT_EQ(n, 3);
}

}  // namespace
