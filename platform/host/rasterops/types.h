#pragma once
// Shared vocabulary of the host raster engine: pixel types with their NoData
// values, operands (a raster or a constant), grids, run options and the one
// error type the operations throw. The COM operators turn OpError into an
// HRESULT and a host message.
#include "platform/com/types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quor::raster {

// Host pixel-type codes of the cell types the engine writes.
enum class PixelType : int32_t { U8 = 3, S8 = 4, U16 = 5, S16 = 6, U32 = 7, S32 = 8, F32 = 9, F64 = 10 };

constexpr bool IsFloat(PixelType t) { return t == PixelType::F32 || t == PixelType::F64; }

template <class T> struct PixelOf;
template <> struct PixelOf<uint8_t>  { static constexpr PixelType type = PixelType::U8; };
template <> struct PixelOf<int8_t>   { static constexpr PixelType type = PixelType::S8; };
template <> struct PixelOf<uint16_t> { static constexpr PixelType type = PixelType::U16; };
template <> struct PixelOf<int16_t>  { static constexpr PixelType type = PixelType::S16; };
template <> struct PixelOf<uint32_t> { static constexpr PixelType type = PixelType::U32; };
template <> struct PixelOf<int32_t>  { static constexpr PixelType type = PixelType::S32; };
template <> struct PixelOf<float>    { static constexpr PixelType type = PixelType::F32; };
template <> struct PixelOf<double>   { static constexpr PixelType type = PixelType::F64; };

// Calls f(T{}) with the C++ cell type of t.
template <class F>
decltype(auto) DispatchPixel(PixelType t, F&& f) {
  switch (t) {
    case PixelType::U8: return f(uint8_t{});
    case PixelType::S8: return f(int8_t{});
    case PixelType::U16: return f(uint16_t{});
    case PixelType::S16: return f(int16_t{});
    case PixelType::U32: return f(uint32_t{});
    case PixelType::S32: return f(int32_t{});
    case PixelType::F32: return f(float{});
    case PixelType::F64: break;
  }
  return f(double{});
}

// The NoData value an output of type t gets unless it keeps its inputs' one:
// the largest value of an unsigned type, the lowest of a signed or float type.
double DefaultNoData(PixelType t);
const char* PixelTypeName(PixelType t);

// Thrown by every operation. hr is E_INVALIDARG for bad arguments, E_FAIL for
// data that cannot be read or written, E_ABORT when cancelled.
class OpError : public std::runtime_error {
 public:
  OpError(HRESULT hr, const std::string& message) : std::runtime_error(message), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// A raster band (by file name) or a constant.
struct Operand {
  std::string path;  // empty for a constant
  int band = 1;
  double constant = 0.0;
  bool integer = true;  // for a constant: integer or floating

  bool IsRaster() const { return !path.empty(); }
  static Operand Raster(std::string path, int band = 1);
  static Operand Constant(double value, bool integer);
  // "12" and "-3" are integers (when they fit in 32 bits); "1.5", "1e3" and
  // integers beyond 32 bits are floating. Throws OpError for any other text.
  static Operand FromText(std::string_view text);
};

// The cell grid every input shares and the output gets.
struct Grid {
  int32_t cols = 0;
  int32_t rows = 0;
  std::array<double, 6> geotransform{0, 1, 0, 0, 0, -1};
  std::string wkt;  // empty: no spatial reference
};

struct OutputTarget {
  std::string path;
  std::string driver = "GTiff";
  std::vector<std::string> creationOptions;  // "KEY=VALUE"
  // Exact statistics and the default histogram stored with the output, for
  // its readers; off for intermediates no one displays.
  bool keepStatistics = true;
  // Named by the operator for want of an output name: the caller copies it
  // to where it belongs, and nothing keeps it after that.
  bool temporary = false;
};

// Progress of one pass within a run of several.
struct PassProgress {
  int pass = 0;
  int passes = 1;
};

struct RunOptions {
  int threads = 1;                       // 0: one per processor
  // Whether to stop; null: whether the host's run is cancelled. Asked
  // through Progress (progress.h), one call at a time.
  std::function<bool()> cancelled;
  // The run's fraction done, 0..1, rising; null: the host's run display.
  // Called through Progress, one call at a time.
  std::function<void(double)> progress;
  int32_t blockRows = 0;                 // 0: about a million cells per block
  std::optional<Grid> grid;              // the grid when no input is a raster
  // An analysis mask on the inputs' grid: where it has no data the inputs
  // are NoData and so is the output.
  std::optional<Operand> mask;
};

}  // namespace quor::raster
