// Saving an output into another coordinate system: it replaces an earlier
// output only once it is whole, and a save that fails part way leaves the
// earlier output as it was and nothing half-written beside it.
#include "GPZUFunctions/viewshed/op/RunEnvironment.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "tests/support/read_grid.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

// A geographic Byte raster of n x n cells, value (r + c) % 7, uncompressed
// and striped so that cutting the file short damages its cells.
void WriteGeographicRaster(const std::string& path, int n) {
  GDALAllRegister();
  const char* options[] = {"TILED=NO", "COMPRESS=NONE", nullptr};
  GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
      path.c_str(), n, n, 1, GDT_Byte, const_cast<char**>(options));
  ASSERT_NE(ds, nullptr);
  double gt[6] = {-84.3, 0.001, 0, 36.65, 0, -0.001};
  ds->SetGeoTransform(gt);
  OGRSpatialReference sr;
  sr.importFromEPSG(4326);
  ds->SetSpatialRef(&sr);
  std::vector<unsigned char> v(static_cast<size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) v[static_cast<size_t>(r) * n + c] = static_cast<unsigned char>((r + c) % 7);
  EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, n, n, v.data(), n, n, GDT_Byte, 0, 0), CE_None);
  GDALClose(ds);
}

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Files of the folder other than the ones named.
std::vector<std::string> OtherFiles(const fs::path& folder, std::initializer_list<std::string> known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

ComPtr<IDataElement> OutputElement(const fs::path& path) {
  auto type = quor::host::MakeDataType(quor::host::CLSID_DERasterDatasetType);
  auto value = quor::host::MakeValue(type.get(), path.wstring().c_str());
  return value ? quor::host::As<IDataElement>(value.get()) : ComPtr<IDataElement>();
}

TEST(SaveInCoordinateSystem, ReplacesAnEarlierOutputWholeOrNotAtAll) {
  gpzu::test::ScratchFolder folder("gpzu-save-in-system");
  ASSERT_FALSE(folder.path().empty());
  const fs::path source = folder.path() / "source.tif", out = folder.path() / "out.tif";
  const fs::path earlier = folder.path() / "earlier.tif";
  WriteGeographicRaster(source.string(), 300);
  WriteGeographicRaster(earlier.string(), 20);
  ComPtr<ISpatialReference> utm;
  ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(32616, utm.put()), S_OK);
  const ComPtr<IDataElement> element = OutputElement(out);
  ASSERT_TRUE(element);

  struct Case {
    const char* what;
    bool damaged;  // the source cut short after it is opened: reading its cells fails
    bool hadOutput;  // an earlier output stands at the path
  } cases[] = {{"a save that fails part way", true, true},
               {"a first save that fails part way", true, false},
               {"a save that succeeds", false, true}};
  for (const Case& c : cases) {
    fs::remove(out);
    if (c.hadOutput) fs::copy_file(earlier, out);
    const fs::path input = folder.path() / (c.damaged ? "cut.tif" : "whole.tif");
    fs::copy_file(source, input, fs::copy_options::overwrite_existing);
    ComPtr<IRasterDataset> dataset;
    ASSERT_EQ(quor::data::OpenRasterDataset(input.string(), false, dataset.put()), S_OK) << c.what;
    if (c.damaged) fs::resize_file(input, fs::file_size(input) / 3);
    const HRESULT hr =
        GPZUViewshed::SaveInCoordinateSystem(nullptr, nullptr, element.get(), dataset.get(), utm.get(), nullptr);
    dataset = nullptr;
    const std::vector<std::string> others =
        OtherFiles(folder.path(), {"source.tif", "earlier.tif", "out.tif", "cut.tif", "whole.tif"});
    EXPECT_TRUE(others.empty()) << c.what << ": left beside the output: " << others.front();
    if (c.damaged) {
      EXPECT_TRUE(FAILED(hr)) << c.what;
      if (c.hadOutput)
        EXPECT_EQ(Bytes(out), Bytes(earlier)) << c.what << ": the earlier output was touched";
      else
        EXPECT_FALSE(fs::exists(out)) << c.what << ": a partial output is left";
    } else {
      ASSERT_EQ(hr, S_OK) << c.what;
      const gpzu::test::Grid g = gpzu::test::ReadGrid(out.string());
      EXPECT_GT(g.cols, 250) << c.what;
      EXPECT_NE(g.wkt.find("UTM"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
