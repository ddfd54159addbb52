// New rasters and GeoPackages made through the data model at a name the
// run's parameters give: nothing is at the name while the run goes on; at
// the run's end the output is linked in only while the name is still free
// (a file another run put there meanwhile stays as it was, and this run
// fails), and a run that fails leaves nothing, temporaries included.
#include "platform/com/bstr.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

// Makes the output at path as a tool would; false when it could not.
using Make = std::function<bool(const std::string& path)>;

bool MakeRaster(const std::string& path) {
  quor::data::RasterCreateOptions o;
  o.columns = 4, o.rows = 3, o.pixelType = PT_LONG;
  ComPtr<IRasterDataset> ds;
  return SUCCEEDED(quor::data::CreateRasterDataset(path, o, ds.put())) && ds;
}

bool AddTable(IWorkspace* ws, const char* name) {
  auto fw = ComPtr<IWorkspace>(ws).As<IFeatureWorkspace>();
  ComPtr<IFieldsEdit> fields;
  ComPtr<IField> f;
  if (!fw || FAILED(quor::data::CreateFields(fields.put()))) return false;
  quor::data::CreateField("OBJECTID", quorFieldTypeOID, f.put());
  fields->AddField(f.get());
  quor::data::CreateField("v", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  ComPtr<ITable> t;
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  BSTR b = SysAllocString(wide.c_str());
  const HRESULT hr = fw->CreateTable(b, fields.get(), nullptr, nullptr, nullptr, t.put());
  SysFreeString(b);
  return SUCCEEDED(hr) && t;
}

// A package made with one table, then opened to be made again (as a
// second output of the run into the same new package) for another.
bool MakePackage(const std::string& path) {
  for (const char* table : {"t1", "t2"}) {
    ComPtr<IWorkspace> ws;
    if (FAILED(quor::data::OpenGeoPackageWorkspace(path, true, ws.put())) || !ws || !AddTable(ws.get(), table))
      return false;
  }
  return true;
}

std::set<std::string> LayersOf(const std::string& path) {
  std::set<std::string> names;
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR);
  for (int i = 0; ds && i < ds->GetLayerCount(); ++i) names.insert(ds->GetLayer(i)->GetName());
  GDALClose(ds);
  return names;
}

TEST(NewRunOutputs, AreLinkedInAtTheRunsEndOnlyWhileTheirNameIsFree) {
  GDALAllRegister();
  gpzu::test::ScratchFolder dir("new-run-outputs");
  ASSERT_FALSE(dir.path().empty());
  struct Output {
    const char* name;
    Make make;
  } outputs[] = {{"out.tif", MakeRaster}, {"out.gpkg", MakePackage}};
  enum class End { kSucceeds, kOtherRunMadeIt, kFails };
  for (const Output& o : outputs)
    for (End end : {End::kSucceeds, End::kOtherRunMadeIt, End::kFails}) {
      SCOPED_TRACE(std::string(o.name) + ", end " + std::to_string(static_cast<int>(end)));
      for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
      const std::string path = (dir.path() / o.name).string();
      quor::data::SetRunOutputNames({path});
      ASSERT_TRUE(o.make(path)) << quor::data::LastErrorMessage();
      EXPECT_FALSE(fs::exists(path)) << "made at its name while the run goes on";
      if (end == End::kOtherRunMadeIt) std::ofstream(path) << "other run";
      HRESULT hr = S_OK;
      if (end == End::kFails)
        quor::data::DiscardRunOutputs();
      else
        hr = quor::data::CommitRunOutputs();
      quor::data::SetRunOutputNames({});
      std::set<std::string> left;
      for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
      switch (end) {
        case End::kSucceeds:
          EXPECT_TRUE(SUCCEEDED(hr)) << quor::data::LastErrorMessage();
          EXPECT_EQ(left, std::set<std::string>{o.name});
          if (std::string(o.name) == "out.gpkg") {
            EXPECT_EQ(LayersOf(path), (std::set<std::string>{"t1", "t2"}));
          }
          break;
        case End::kOtherRunMadeIt:
          EXPECT_TRUE(FAILED(hr));
          EXPECT_EQ(left, std::set<std::string>{o.name});
          EXPECT_EQ(gpzu::test::ReadWholeFile(path), "other run");
          break;
        case End::kFails:
          EXPECT_TRUE(left.empty()) << "left " << *left.begin();
          break;
      }
    }
}

}  // namespace
