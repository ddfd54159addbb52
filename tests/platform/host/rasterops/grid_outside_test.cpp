// Cells of the analysis grid that an input does not cover have no data,
// whether or not the input has a NoData value of its own.
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/geometry.h"
#include "platform/host/rasterops/preparer.h"

#include "raster_fixture.h"

namespace quor::raster::testing {
namespace {

using P = PixelType;

class GridOutsideTest : public RasterTest {
 protected:
  // 3 x 2 cells of 20 from (500, 840) to (560, 800).
  std::string Input(const std::string& name, P type, std::optional<double> noData,
                    std::vector<double> cells = {1, 2, 3, 4, 5, 6}) {
    return Make(name, type, 3, 2, cells, noData, {500, 20, 0, 840, 0, -20});
  }
  static ComPtr<IRasterDataset> Open(const std::string& path) {
    ComPtr<IRasterDataset> ds;
    EXPECT_EQ(data::OpenRasterDataset(path, false, ds.put()), S_OK) << path;
    return ds;
  }
  // Extent 510 790 580 850 snapped to the input: 4 x 4 cells from (500, 860).
  static ComPtr<IRasterAnalysisEnvironment> Env(const std::string& snap) {
    ComPtr<IRasterAnalysisEnvironment> env;
    EXPECT_EQ(data::CreateAnalysisEnvironment(env.put()), S_OK);
    ComPtr<IEnvelope> box;
    EXPECT_EQ(data::CreateEnvelope(data::Box{510, 790, 580, 850, false}, nullptr, box.put()), S_OK);
    auto ds = Open(snap);
    VARIANT e, s;
    VariantInit(&e), VariantInit(&s);
    e.vt = VT_UNKNOWN, e.punkVal = box.get();
    s.vt = VT_UNKNOWN, s.punkVal = ds.get();
    EXPECT_EQ(env->SetExtent(quorRasterEnvValue, &e, &s), S_OK);
    return env;
  }
  // The first operand copied cell by cell onto the grid of the run.
  std::vector<double> Copy(const std::vector<Operand>& ops, const RunOptions& options) {
    EvaluateSpec spec;
    spec.inputs = ops;
    spec.outType = P::F64;
    spec.output = Out();
    spec.kernel = [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) out.values[i] = in[0].values[i], out.valid[i] = in[0].valid[i];
    };
    EvaluateBlocks(spec, options);
    return Read(Path("out.tif")).cells;
  }
};

TEST_F(GridOutsideTest, PreparedInputHasNoDataOutsideItself) {
  struct Case {
    P type;
    std::optional<double> noData;
  };
  for (const Case& c : {Case{P::F32, std::nullopt}, Case{P::F64, std::nullopt}, Case{P::S32, std::nullopt},
                        Case{P::U8, std::nullopt}, Case{P::F32, -1.0}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    std::string in = Input("in.tif", c.type, c.noData);
    RasterPreparer preparer(Env(in).get());
    RunOptions options;
    std::vector<Operand> ops = preparer.Prepare({ReadOpInput(Open(in).get())}, options);
    ASSERT_EQ(ops.size(), 1u);
    ASSERT_TRUE(options.grid);
    EXPECT_EQ(options.grid->cols, 4);
    EXPECT_EQ(options.grid->rows, 4);
    EXPECT_EQ(Copy(ops, options), (std::vector<double>{ND, ND, ND, ND, 1, 2, 3, ND, 4, 5, 6, ND, ND, ND, ND, ND}));
  }
}

// A mask without a NoData value masks everything outside itself too.
TEST_F(GridOutsideTest, MaskWithoutNoDataMasksOutsideItself) {
  std::string in = Make("big.tif", P::F32, 4, 4, std::vector<double>(16, 7), -1.0, {500, 20, 0, 860, 0, -20});
  std::string mask = Input("mask.tif", P::S16, std::nullopt, {1, 1, 1, 1, 1, 1});
  auto env = Env(in);
  ASSERT_EQ(env->putref_Mask(Open(mask).get()), S_OK);
  RasterPreparer preparer(env.get());
  RunOptions options;
  std::vector<Operand> ops = preparer.Prepare({ReadOpInput(Open(in).get())}, options);
  ASSERT_TRUE(options.mask);
  EXPECT_EQ(Copy(ops, options), (std::vector<double>{ND, ND, ND, ND, 7, 7, 7, ND, 7, 7, 7, ND, ND, ND, ND, ND}));
}

}  // namespace
}  // namespace quor::raster::testing
