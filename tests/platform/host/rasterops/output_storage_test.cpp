// How the engine stores an output: its blocks are compressed once each,
// whatever rows it evaluates at a time, so a file written a few rows at a
// time is no larger than one written a tile row at a time.
#include "raster_fixture.h"

#include <cmath>
#include <filesystem>

namespace quor::raster::testing {
namespace {

class OutputStorageTest : public RasterTest {};

TEST_F(OutputStorageTest, BlocksAreCompressedOnceWhateverTheRowsEvaluated) {
  const std::vector<std::string> tiled = {"TILED=YES", "COMPRESS=DEFLATE"};
  auto write = [&](const std::string& name, int32_t blockRows, int threads) {
    EvaluateSpec spec;
    spec.outType = PixelType::F32;
    spec.output = {Path(name), "GTiff", tiled};
    spec.output.keepStatistics = false;
    spec.kernel = [](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) {
        const double k = static_cast<double>(w.firstCell + static_cast<int64_t>(i));
        out.values[i] = std::floor(std::sin(k * 0.37) * 1000.0) + std::fmod(k, 13.0) * 0.25;
      }
    };
    RunOptions options;
    options.threads = threads;
    options.blockRows = blockRows;
    Grid g;
    g.cols = 700;
    g.rows = 600;
    g.geotransform = {500000, 30, 0, 4000000, 0, -30};
    options.grid = g;
    EvaluateBlocks(spec, options);
    return std::filesystem::file_size(Path(name));
  };
  const auto whole = write("whole.tif", 256, 1);
  struct Case {
    const char* name;
    int32_t rows;
    int threads;
  } cases[] = {{"seven rows", 7, 1}, {"seven rows, four threads", 7, 4}, {"one row", 1, 2}, {"300 rows", 300, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = write(std::string(c.name) + ".tif", c.rows, c.threads);
    EXPECT_LE(static_cast<double>(size), static_cast<double>(whole) * 1.02) << whole;
    EXPECT_EQ(Read(Path(std::string(c.name) + ".tif")).cells, Read(Path("whole.tif")).cells);
  }
}

}  // namespace
}  // namespace quor::raster::testing
