#pragma once
// The raster-making operator: constant, uniform random and normal rasters on
// the grid of RunOptions::grid. The random values depend only on the seed and
// the cell index, so they are equal across runs and thread counts.
#include "platform/host/rasterops/type_rules.h"

namespace quor::raster {

// integer: S32 with the value truncated toward zero; else F32.
OpResult CreateConstant(double value, bool integer, const OutputTarget& out, const RunOptions& options);
// seed empty: one from the system's random device. F32 in [0, 1).
OpResult CreateRandom(std::optional<double> seed, const OutputTarget& out, const RunOptions& options);
// Standard normal, F32.
OpResult CreateNormal(std::optional<double> seed, const OutputTarget& out, const RunOptions& options);

// The generator, for the map-algebra engine and tests.
uint64_t SplitMix64(uint64_t seed, uint64_t index);
double UniformCell(uint64_t seed, uint64_t index);  // multiple of 2^-24 in [0, 1)
double NormalCell(uint64_t seed, uint64_t index);
uint64_t SeedFrom(std::optional<double> seed);  // throws for a seed that is not finite

}  // namespace quor::raster
