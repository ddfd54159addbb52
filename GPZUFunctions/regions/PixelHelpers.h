#pragma once
// Reading cells of the host's pixel arrays (pixel type codes 3 to 10) as
// doubles, and the per-type values that count as NoData besides the
// raster's own NoData value.
#include <cstdint>
#include <optional>

namespace regions {

bool IsUsablePixelType(int32_t type);
// The NoData flag is set when the element equals noData compared in its own
// type (integers bit for bit, floats by equality, so NaN never matches).
double ReadPixelAsDouble(const void* pixels, int64_t index, int32_t type, double noData, bool* isNoData);
// The value that marks NoData in an input of the type (none for unsigned
// 32-bit); landUse: the table of the existing regions (none for unsigned
// 16-bit either).
std::optional<double> PixelTypeSentinel(int32_t type, bool landUse);

}  // namespace regions
