/*
 * Fills a grid without any input rasters, with a constant or with random values. Make runs the
 * kernel over the grid in the options, and the random kernels compute each cell from the seed and
 * the cell's index alone. No generator state is carried between cells, so blocks can be computed
 * in any order.
 */
#include "platform/host/rasterops/make_ops.h"

#include <cmath>
#include <numbers>
#include <random>

namespace quor::raster {

uint64_t SplitMix64(uint64_t seed, uint64_t index) {
  // Unsigned wraparound is intended; multiplying by the index reaches any state directly, without
  // stepping through those before it.
  uint64_t z = seed + (index + 1) * 0x9E3779B97F4A7C15ull;  // the index-th state of the stream
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double UniformCell(uint64_t seed, uint64_t index) {
  // Keeps the top 24 bits, which a 32-bit float holds exactly, so storing as F32 cannot round a
  // value up to 1.
  return static_cast<double>(SplitMix64(seed, index) >> 40) * 0x1p-24;
}

double NormalCell(uint64_t seed, uint64_t index) {
  uint64_t z1 = SplitMix64(seed, index);
  // The Box-Muller transform needs two uniform numbers; the second is derived from the first, so
  // neighbouring cells' indices are not used up.
  uint64_t z2 = SplitMix64(z1, 0);
  double u1 = static_cast<double>((z1 >> 11) + 1) * 0x1p-53;  // (0, 1]: the log is finite
  double u2 = static_cast<double>(z2 >> 11) * 0x1p-53;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

uint64_t SeedFrom(std::optional<double> seed) {
  if (!seed) {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }
  if (!std::isfinite(*seed) || std::fabs(*seed) >= 9.2e18) throw OpError(E_INVALIDARG, "The seed is not a usable number.");
  // The bound above keeps this cast within int64_t. Fractions are dropped, so 7 and 7.9 give the
  // same raster; negative seeds wrap to large unsigned ones.
  return static_cast<uint64_t>(static_cast<int64_t>(*seed));
}

namespace {

OpResult Make(PixelType type, const OutputTarget& out, const RunOptions& options, BlockKernel kernel) {
  // With no inputs there is nothing to take a grid from, so the options must supply it.
  if (!options.grid) throw OpError(E_INVALIDARG, "No output extent and cell size are set.");
  EvaluateSpec spec;
  spec.outType = type;
  spec.output = out;
  spec.kernel = std::move(kernel);
  EvaluateBlocks(spec, options);
  return {type, DefaultNoData(type)};
}

}  // namespace

OpResult CreateConstant(double value, bool integer, const OutputTarget& out, const RunOptions& options) {
  double v = integer ? std::trunc(value) : value;
  // Tested after truncation, so 2147483647.9 passes as an integer; the lowest 32-bit value is
  // refused.
  if (!std::isfinite(v) || (integer && !(v > -2147483648.0 && v <= 2147483647.0)) ||
      (!integer && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())))
    throw OpError(E_INVALIDARG, "The constant does not fit in the output cell type.");
  return Make(integer ? PixelType::S32 : PixelType::F32, out, options,
              [v](const BlockWindow& w, std::span<const InputBlock>, OutputBlock o) { std::fill_n(o.values, w.Count(), v); });
}

OpResult CreateRandom(std::optional<double> seed, const OutputTarget& out, const RunOptions& options) {
  const uint64_t s = SeedFrom(seed);
  return Make(PixelType::F32, out, options, [s](const BlockWindow& w, std::span<const InputBlock>, OutputBlock o) {
    const size_t n = w.Count();
    // The index counts from firstCell, not from the block's start, so the division into blocks
    // does not show in the result.
    for (size_t i = 0; i < n; ++i) o.values[i] = UniformCell(s, static_cast<uint64_t>(w.firstCell) + i);
  });
}

OpResult CreateNormal(std::optional<double> seed, const OutputTarget& out, const RunOptions& options) {
  const uint64_t s = SeedFrom(seed);
  return Make(PixelType::F32, out, options, [s](const BlockWindow& w, std::span<const InputBlock>, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) o.values[i] = NormalCell(s, static_cast<uint64_t>(w.firstCell) + i);
  });
}

}  // namespace quor::raster
