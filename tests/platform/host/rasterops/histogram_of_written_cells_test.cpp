// The default histogram stored with an output is counted from the cells
// the engine wrote when the file keeps them as written, and from a read of
// the file otherwise: either way it must be GDAL's own exact count of the
// cells in the file, whatever the format, the options, blocks and threads.
#include "raster_fixture.h"
#include "tests/support/stored_statistics.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace quor::raster::testing {
namespace {

using P = PixelType;

// With little memory the written cells are not kept: the same table then
// goes through the read of the file.
class HistogramOfWrittenCellsTest : public RasterTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    if (!GetParam()) return;
    if (const char* v = std::getenv("GPZU_MEMORY_LIMIT_MB")) saved_ = v;
    setenv("GPZU_MEMORY_LIMIT_MB", "1", 1);
  }
  void TearDown() override {
    if (!GetParam()) return;
    if (saved_)
      setenv("GPZU_MEMORY_LIMIT_MB", saved_->c_str(), 1);
    else
      unsetenv("GPZU_MEMORY_LIMIT_MB");
  }

 private:
  std::optional<std::string> saved_;
};

INSTANTIATE_TEST_SUITE_P(Memory, HistogramOfWrittenCellsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Little" : "Plenty"; });

TEST_P(HistogramOfWrittenCellsTest, StoredHistogramIsGdalsCountOfTheFile) {
  struct Case {
    const char* name;
    const char* file;
    const char* driver;
    std::vector<std::string> options;
    P type;
    int cols, rows;
  };
  const Case cases[] = {
      // Counted from the written cells: plain, tiled and compressed GeoTIFFs.
      {"plain f32", "a.tif", "GTiff", {}, P::F32, 37, 53},
      {"tiled deflate s16", "b.tif", "GTiff", {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"},
       P::S16, 45, 50},
      {"lzw u8", "c.tif", "GTiff", {"COMPRESS=LZW", "PREDICTOR=2"}, P::U8, 40, 40},
      // More cells than one counting piece holds, on several threads.
      {"large f32", "d.tif", "GTiff", {"TILED=YES"}, P::F32, 1500, 1500},
      // Read back from the file: an option the engine does not know, and
      // another format.
      {"lerc f64", "e.tif", "GTiff", {"COMPRESS=LERC"}, P::F64, 30, 31},
      {"hfa s32", "f.img", "HFA", {}, P::S32, 33, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvaluateSpec spec;
    spec.outType = c.type;
    spec.output = {Path(c.file), c.driver, c.options};
    // Values spread over the type's range with NoData scattered among them.
    spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) {
        const int64_t k = w.firstCell + static_cast<int64_t>(i);
        out.valid[i] = k % 11 != 3;
        const double wave = std::sin(static_cast<double>(k) * 0.37) * 0.5 + 0.5;
        out.values[i] = IsFloat(c.type) ? wave * 1e4 - 2500.0 + static_cast<double>(k % 7) * 1e-3
                                        : std::floor(wave * (c.type == P::U8 ? 250.0 : 3e4)) - (c.type == P::S16 ? 1e4 : 0.0);
      }
    };
    RunOptions options = OptionsOnGrid(c.cols, c.rows, 4, 7);
    EvaluateBlocks(spec, options);
    gpzu::test::ExpectGdalsStoredStatistics(Path(c.file));
  }
}

}  // namespace
}  // namespace quor::raster::testing
