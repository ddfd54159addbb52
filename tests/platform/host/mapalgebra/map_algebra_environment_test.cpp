// The map-algebra engine under an analysis environment: inputs on other
// grids are read on the analysis grid, the extent and cell size shape the
// output, and the mask leaves NoData outside it.
#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
// Make declares this as each input's NoData value, and RunAndRead turns an output's own NoData
// value into it, so expected lists can be compared with ==. It fits in Int32, so it survives the
// write unrounded.
constexpr double ND = -9999.0;

// op_ and env_ are two interfaces of one object, so a mask, extent or cell size set through env_
// governs the statements that op_ runs. Each test gets a new object and so starts with no settings
// from another.
class MapAlgebraEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    quor::mapalgebra::RegisterMapAlgebraClasses();
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    ComPtr<IUnknown> unk;
    ASSERT_EQ(BsCreateInstance(CLSID_MapAlgebraOp, nullptr, 0x17, uuidof<IUnknown>(), unk.put_void()), S_OK);
    ASSERT_EQ(unk->QueryInterface(uuidof<IMapAlgebraOp>(), op_.put_void()), S_OK);
    ASSERT_EQ(unk->QueryInterface(uuidof<IRasterAnalysisEnvironment>(), env_.put_void()), S_OK);
  }
  void TearDown() override {
    op_ = nullptr;
    env_ = nullptr;
  }

  // A 10-unit-cell Int32 raster with its top-left corner at (x0, y0).
  std::string Make(const std::string& name, int cols, int rows, double x0, double y0,
                   const std::vector<double>& cells) {
    std::string path = (dir_ / name).string();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), cols, rows, 1,
                                                                               GDT_Int32, nullptr);
    // GDAL order: left edge, cell width, 0, top edge, 0, negative cell height. Rows run downwards,
    // so 4 x 4 cells from (100, 200) span x 100 to 140 and y 160 to 200.
    double gt[6] = {x0, 10, 0, y0, 0, -10};
    ds->SetGeoTransform(gt);
    GDALRasterBand* b = ds->GetRasterBand(1);
    b->SetNoDataValue(ND);
    std::vector<double> v = cells;
    EXPECT_EQ(b->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0), CE_None);
    // Closing writes the cells out. The engine opens the file by its path, so this must come
    // before the path is used.
    GDALClose(ds);
    return path;
  }

  // Returns the text by which an expression names the bound dataset. An expression can also name a
  // raster by its quoted path, as the first test does for b.
  std::wstring Bind(const std::string& path) {
    ComPtr<IRasterDataset> ds;
    EXPECT_EQ(quor::data::OpenRasterDataset(path, false, ds.put()), S_OK);
    ComPtr<IMapAlgebraBinding> bind;
    op_->QueryInterface(uuidof<IMapAlgebraBinding>(), bind.put_void());
    BString ref;
    EXPECT_EQ(bind->BindInput(ds.get(), ref.put()), S_OK);
    return std::wstring(ref.c_str());
  }

  // Stays at zero size with no cells when there is no result to read, so a test must check the
  // size before it indexes v.
  struct Out {
    int cols = 0, rows = 0;
    std::array<double, 6> gt{};
    std::vector<double> v;  // ND where NoData
  };
  // Runs "[r] = expression" and reads [r].
  Out RunAndRead(const std::wstring& expression) {
    Out o;
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. A failure
    // here is recorded and the reading goes on.
    EXPECT_EQ(op_->Statement(BString((L"[r] = " + expression).c_str())), S_OK) << expression;
    EXPECT_EQ(op_->Run(), S_OK) << expression;
    ComPtr<IUnknown> r;
    if (op_->Result(BString(L"[r]"), r.put()) != S_OK || !r) return o;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(quor::data::PathOf(r.get()).c_str(), GA_ReadOnly));
    if (!ds) return o;
    o.cols = ds->GetRasterXSize();
    o.rows = ds->GetRasterYSize();
    ds->GetGeoTransform(o.gt.data());
    GDALRasterBand* b = ds->GetRasterBand(1);
    // Set by GetNoDataValue when the band declares a NoData value. Without one, no cell is changed
    // below.
    int has = 0;
    double nd = b->GetNoDataValue(&has);
    o.v.resize(static_cast<size_t>(o.cols) * static_cast<size_t>(o.rows));
    EXPECT_EQ(b->RasterIO(GF_Read, 0, 0, o.cols, o.rows, o.v.data(), o.cols, o.rows, GDT_Float64, 0, 0), CE_None);
    for (double& x : o.v)
      if (has && x == nd) x = ND;
    GDALClose(ds);
    return o;
  }

  gpzu::test::ScratchFolder scratch_{"mapalgebra-env"};
  fs::path dir_;
  ComPtr<IMapAlgebraOp> op_;
  ComPtr<IRasterAnalysisEnvironment> env_;
};

// col + 10 * row over a 4 x 4 grid.
std::vector<double> Positions() {
  // Row by row: 0 to 3, then 10 to 13, up to 30 to 33. A value tells its own column and row, so a
  // shifted read shows.
  std::vector<double> v;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) v.push_back(c + 10 * r);
  return v;
}

// a spans x 100 to 140 and y 160 to 200, b x 105 to 145 and y 155 to 195, so they share x 105 to
// 140 and y 160 to 195. In a's row 0 and column 0 the cell centres lie exactly on b's edge (y 195,
// x 105), and the test leaves those cells out.
TEST_F(MapAlgebraEnvironment, InputsHalfACellApartRunOnTheFirstInputsGrid) {
  const std::string a = Make("a.tif", 4, 4, 100, 200, Positions());
  const std::string b = Make("b.tif", 4, 4, 105, 195, std::vector<double>(16, 100));
  const std::wstring ra = Bind(a);
  // The intersection snaps outward to the first input's cells: a's own grid.
  Out o = RunAndRead(ra + L" + \"" + quor::FromUtf8Lossy(b) + L"\"");
  ASSERT_EQ(o.cols, 4);
  ASSERT_EQ(o.rows, 4);
  EXPECT_EQ(o.gt, (std::array<double, 6>{100, 10, 0, 200, 0, -10}));
  // Cells whose centres b covers without touching its edges.
  for (int r = 1; r < 4; ++r)
    for (int c = 1; c < 4; ++c) EXPECT_EQ(o.v[static_cast<size_t>(r * 4 + c)], 100 + c + 10 * r) << r << "," << c;
  // The first input decides the snapping: b first gives b's grid.
  Out swapped = RunAndRead(L"\"" + quor::FromUtf8Lossy(b) + L"\" + " + ra);
  // The same shared area widened to b's cells: the right edge goes from 140 to 145 and the bottom
  // from 160 to 155, which gives 4 x 4 cells again.
  EXPECT_EQ(swapped.gt, (std::array<double, 6>{105, 10, 0, 195, 0, -10}));
  EXPECT_EQ(swapped.cols, 4);
  EXPECT_EQ(swapped.rows, 4);
}

TEST_F(MapAlgebraEnvironment, TheMaskLeavesNoDataOutsideIt) {
  const std::string a = Make("a.tif", 4, 4, 100, 200, Positions());
  // The mask covers the top-left 2 x 2 cells, one of them NoData.
  const std::string mask = Make("mask.tif", 2, 2, 100, 200, {0, 5, 7, ND});
  ComPtr<IRasterDataset> m;
  ASSERT_EQ(quor::data::OpenRasterDataset(mask, false, m.put()), S_OK);
  // Set once, the mask holds for all the runs of the loop below.
  ASSERT_EQ(env_->putref_Mask(m.get()), S_OK);
  const std::wstring ra = Bind(a);
  const std::vector<double> inside = {0, 1, 10};
  struct Case {
    std::wstring expression;
    std::vector<double> kept;  // cells (0,0), (0,1), (1,0)
  };
  // The three kept cells of a hold 0, 1 and 10. CON gives 2 for the first because 0 > 0 is false.
  const Case cases[] = {
      {ra + L" * 2", {0, 2, 20}},
      // NoData under the mask is not an input NoData that ISNULL finds.
      {L"ISNULL(" + ra + L")", {0, 0, 0}},
      {L"CON(" + ra + L" > 0, 1, 2)", {2, 1, 1}},
  };
  for (const Case& c : cases) {
    Out o = RunAndRead(c.expression);
    // The output keeps all 16 cells of a and does not shrink to the 2 x 2 mask.
    ASSERT_EQ(o.v.size(), 16u) << c.expression;
    std::vector<double> expected(16, ND);
    // In a grid four columns wide, index 4 is row 1, column 0. Index 5, under the mask's NoData
    // cell, stays ND.
    expected[0] = c.kept[0], expected[1] = c.kept[1], expected[4] = c.kept[2];
    EXPECT_EQ(o.v, expected) << c.expression;
  }
}

TEST_F(MapAlgebraEnvironment, AGivenExtentAndCellSizeShapeTheOutput) {
  const std::string a = Make("a.tif", 4, 4, 100, 200, Positions());
  VARIANT cell;
  VariantInit(&cell);
  cell.vt = VT_R8;
  cell.dblVal = 5.0;
  ASSERT_EQ(env_->SetCellSize(quorRasterEnvValue, &cell), S_OK);
  ComPtr<IEnvelope> box;
  quor::data::Box b;
  // These edges fall on a's cell edges and take in its columns 1 and 2 and rows 1 and 2. At cell
  // size 5 the 20 units each way make 4 cells.
  b.xmin = 110, b.ymin = 170, b.xmax = 130, b.ymax = 190, b.empty = false;
  ASSERT_EQ(quor::data::CreateEnvelope(b, nullptr, box.put()), S_OK);
  VARIANT extent, none;
  VariantInit(&extent);
  VariantInit(&none);
  extent.vt = VT_UNKNOWN;
  // The variant only borrows the pointer, which box goes on owning. Calling VariantClear on it
  // would release a reference it never took.
  extent.punkVal = box.get();
  ASSERT_EQ(env_->SetExtent(quorRasterEnvValue, &extent, &none), S_OK);
  // The first output cell has its centre at (112.5, 187.5), inside a's column 1, row 1, hence 11.
  // The third, at x 122.5, falls in column 2, hence 12.
  Out o = RunAndRead(Bind(a));
  ASSERT_EQ(o.cols, 4);
  ASSERT_EQ(o.rows, 4);
  EXPECT_EQ(o.gt, (std::array<double, 6>{110, 5, 0, 190, 0, -5}));
  // Each cell of a split in four by nearest neighbour.
  EXPECT_EQ(o.v, (std::vector<double>{11, 11, 12, 12, 11, 11, 12, 12, 21, 21, 22, 22, 21, 21, 22, 22}));
}

}  // namespace
