// An old-style expression over a real DEM, from the preprocessor's statement
// through the engine, against the same computation done here cell by cell.
#include "GPZUFunctions/mapalgebra/ExpressionPreprocessor.h"
#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/raster.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "tests/support/shared_data.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

// Names resolve to rasters of one folder; usage texts come from the engine.
class FolderHost : public ExpressionHost {
 public:
  FolderHost(IUnknown* engine, fs::path folder) : folder_(std::move(folder)) {
    // The result is not checked: if the engine lacks the interface, usage_ stays empty and
    // FunctionUsage answers E_FAIL.
    engine->QueryInterface(uuidof<IMapAlgebraUsage>(), usage_.put_void());
  }
  HRESULT FunctionUsage(const std::wstring& name, std::wstring* usage) override {
    BString text;
    HRESULT hr = usage_ ? usage_->Usage(BString(name.c_str()), 1, 0, text.put()) : E_FAIL;
    // Written on success alone, so a failed lookup leaves the caller's string as it was.
    if (SUCCEEDED(hr)) *usage = text.c_str();
    return hr;
  }
  // Tries the name as it stands, then with .tif, so jacksboro_dem and jacksboro_dem.tif reach the
  // same file. A candidate that exists but does not open as a raster is passed over. The type
  // answered is 0 for integer cells and 1 otherwise, also when the raster's properties cannot be
  // read.
  HRESULT ResolveInput(const std::wstring& name, int32_t, bool wantType, int32_t* valueType) override {
    for (const char* ext : {"", ".tif"}) {
      fs::path p = folder_ / (quor::ToUtf8Lossy(name) + ext);
      ComPtr<IRasterDataset> ds;
      if (!fs::exists(p) || FAILED(quor::data::OpenRasterDataset(p.string(), false, ds.put()))) continue;
      if (wantType) {
        ComPtr<IRaster> r;
        ds->CreateDefaultRaster(r.put());
        ComPtr<IRasterProps> props;
        VARIANT_BOOL integer = VARIANT_FALSE;
        if (r && SUCCEEDED(r->QueryInterface(uuidof<IRasterProps>(), props.put_void()))) props->get_IsInteger(&integer);
        *valueType = integer ? 0 : 1;
      }
      // Appended at each successful lookup, repeats included, so the list follows the order in
      // which the preprocessor asks; SubstituteInputPaths later takes it as it is.
      paths.push_back(quor::FromUtf8Lossy(p.string()));
      return S_OK;
    }
    return E_FAIL;
  }
  bool FileExists(const std::wstring&) override { return false; }
  FieldLookup FieldValueType(const std::wstring&, const std::wstring&, int32_t*, std::wstring*) override {
    return FieldLookup::NoDataset;
  }

  std::vector<std::wstring> paths;

 private:
  fs::path folder_;
  ComPtr<IMapAlgebraUsage> usage_;
};

ComPtr<IMapAlgebraOp> NewEngine() {
  // Registration has to come before the creation below, which finds the class by its id.
  quor::mapalgebra::RegisterMapAlgebraClasses();
  ComPtr<IUnknown> unk;
  EXPECT_EQ(BsCreateInstance(CLSID_MapAlgebraOp, nullptr, 0x17, uuidof<IUnknown>(), unk.put_void()), S_OK);
  ComPtr<IMapAlgebraOp> op;
  EXPECT_EQ(unk->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void()), S_OK);
  return op;
}

// Reads band 1 as doubles, row by row from the top. A file that does not open gives an empty
// vector and leaves cols and rows untouched.
std::vector<double> ReadBand(const std::string& path, int* cols = nullptr, int* rows = nullptr) {
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  if (!ds) return {};
  const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
  std::vector<double> v(static_cast<size_t>(w) * static_cast<size_t>(h));
  EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0), CE_None);
  if (cols) *cols = w;
  if (rows) *rows = h;
  GDALClose(ds);
  return v;
}

TEST(MapAlgebraEndToEnd, ConditionalArithmeticOverTheDemMatchesADirectComputation) {
  GDALAllRegister();
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const fs::path data = fs::path(dem).parent_path();
  if (!fs::exists(dem)) GTEST_SKIP() << "no DEM at " << dem;

  // This engine serves function usages to the preprocessor; the statement runs in a second, fresh
  // one.
  ComPtr<IMapAlgebraOp> checkEngine = NewEngine();
  FolderHost host(checkEngine.get(), data);
  ExpressionPreprocessor pre(host);
  const std::wstring expression =
      L"con(jacksboro_dem > 350, (jacksboro_dem - 350) * 1.5, 0) + [jacksboro_dem.tif] / 100.0~\n"
      L"  + ($$ROWMAP MOD 2)";
  ASSERT_TRUE(pre.Parse(expression, true, true)) << pre.messages().front().code;
  // The 1.5 and the 100.0 make the expression floating point although it also has integer
  // constants.
  EXPECT_EQ(pre.root()->valueType, 1);
  // The DEM is named three times, twice bare and once in brackets, and each mention is resolved
  // separately. $$ROWMAP is not an input.
  ASSERT_EQ(host.paths.size(), 3u);
  std::wstring statement;
  ASSERT_EQ(pre.SubstituteInputPaths(host.paths, &statement), S_OK);

  ComPtr<IMapAlgebraOp> run = NewEngine();
  // The name on the left is the one Result is asked for below, so the two must match.
  ASSERT_EQ(run->Statement(BString((L"[oouutt] = " + statement).c_str())), S_OK) << statement;
  ASSERT_EQ(run->Run(), S_OK);
  ComPtr<IUnknown> result;
  ASSERT_EQ(run->Result(BString(L"oouutt"), result.put()), S_OK);
  const std::string out = quor::data::PathOf(result.get());

  int cols = 0, rows = 0;
  const std::vector<double> in = ReadBand(dem, &cols, &rows);
  const std::vector<double> got = ReadBand(out);
  // Fatal, because the loop indexes both vectors by the DEM's size.
  ASSERT_EQ(got.size(), in.size());
  size_t above = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const double z = in[i];
    // Integer division recovers the row from the flat index, the counterpart of $$ROWMAP.
    const double row = static_cast<double>(i / static_cast<size_t>(cols));
    // For z = 400 in row 3 this gives 50 * 1.5 + 4 + 1 = 80; for z = 300 in row 2 it gives 0 + 3 +
    // 0 = 3.
    const double expected = (z > 350 ? (z - 350) * 1.5 : 0) + z / 100.0 + std::fmod(row, 2.0);
    above += z > 350;
    // Both sides are rounded to single precision, so differences that a float cannot hold do not
    // count.
    ASSERT_EQ(static_cast<float>(got[i]), static_cast<float>(expected)) << "cell " << i;
  }
  // The condition splits the DEM, so both branches were taken.
  EXPECT_GT(above, 0u);
  EXPECT_LT(above, in.size());
}

}  // namespace
