/*
 * Implements the block output interface three ways, so a writer can run without a host raster. The
 * free Describe function builds the grid description that a sink is constructed with and later
 * returns unchanged. MemorySink copies values and validity bits between blocks and one row-major
 * image, with Walk doing the clipping for both directions, and a test then inspects that image.
 * NullSink counts and discards writes. FailingSink forwards to another sink but answers one
 * numbered call with an error.
 */
#pragma once
// Outputs for the writer tests and benchmarks: a whole output raster held in
// memory, an output that drops every block, and a wrapper that fails a
// chosen call.
#include "GPZUFunctions/viewshed/tally/BlockSink.h"
#include "GPZUFunctions/viewshed/tally/TallyTypes.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace tally_test {

inline Zu::OutputDescription Describe(int32_t pixelType, int32_t columns, int32_t rows, int32_t planes = 1,
                                      int32_t block = 64, int32_t align = 64) {
  Zu::OutputDescription d;
  d.pixelType = pixelType;
  d.planes = planes;
  d.columns = columns;
  d.rows = rows;
  // One map unit per cell, top-left corner at (0, rows).
  d.extent.XMin = 0;
  d.extent.YMin = 0;
  d.extent.XMax = columns;
  d.extent.YMax = rows;
  d.blockRows = block;
  d.blockColumns = block;
  d.alignColumns = align;
  d.alignRows = align;
  return d;
}

class MemorySink : public Zu::IBlockSink {
 public:
  explicit MemorySink(const Zu::OutputDescription& d)
      : desc_(d), image_(d.planes, d.columns, d.rows, d.pixelType), cellBytes_(quor::data::PixelSize(d.pixelType)) {}

  HRESULT Describe(Zu::OutputDescription* out) override {
    *out = desc_;
    return S_OK;
  }
  // The block may reach past the output's edge. Its cells out there stay as Reset left them,
  // because Walk skips them.
  HRESULT ReadBlock(int64_t column, int64_t row, Zu::PixelBuffer& block) override {
    ++reads;
    block.Reset();
    Walk(column, row, block, [&](int32_t p, size_t out, size_t in, size_t n) {
      std::memcpy(Bytes(block, p) + in * cellBytes_, Bytes(image_, p) + out * cellBytes_, n * cellBytes_);
      const uint8_t* from = image_.Mask(p);
      uint8_t* to = block.Mask(p);
      // Mask bits go one at a time because the two runs rarely start at the same bit of a byte.
      // With 100 output columns and a 64-wide block at (0, 0), row 1 starts at output bit 100 but
      // block bit 64.
      for (size_t i = 0; i < n; ++i) Set(to, in + i, Get(from, out + i));
    });
    return S_OK;
  }
  HRESULT WriteBlock(int64_t column, int64_t row, const Zu::PixelBuffer& block) override {
    ++writes;
    // Validity is overwritten along with the values, so a cell that is invalid in the block
    // becomes invalid in the image. A writer that wants to keep earlier cells has to read the
    // block first.
    Walk(column, row, block, [&](int32_t p, size_t out, size_t in, size_t n) {
      std::memcpy(Bytes(image_, p) + out * cellBytes_, Bytes(block, p) + in * cellBytes_, n * cellBytes_);
      const uint8_t* from = block.Mask(p);
      uint8_t* to = image_.Mask(p);
      for (size_t i = 0; i < n; ++i) Set(to, out + i, Get(from, in + i));
    });
    return S_OK;
  }

  Zu::PixelBuffer& Image() { return image_; }
  bool Valid(int32_t plane, int32_t column, int32_t row) const { return image_.IsValid(plane, column, row); }
  template <class T>
  T Value(int32_t plane, int32_t column, int32_t row) const {
    // T must match the output's pixel type, since the stored cells are reinterpreted and not
    // converted.
    return image_.ValuesAs<T>(plane)[static_cast<size_t>(row) * desc_.columns + column];
  }
  size_t ValidCount(int32_t plane = 0) const {
    size_t n = 0;
    for (int32_t r = 0; r < desc_.rows; ++r)
      for (int32_t c = 0; c < desc_.columns; ++c) n += Valid(plane, c, r);
    return n;
  }

  int reads = 0;
  int writes = 0;

 private:
  static std::byte* Bytes(Zu::PixelBuffer& b, int32_t p) { return static_cast<std::byte*>(b.Values(p)); }
  static const std::byte* Bytes(const Zu::PixelBuffer& b, int32_t p) {
    return static_cast<const std::byte*>(b.Values(p));
  }
  static bool Get(const uint8_t* m, size_t i) { return (m[i >> 3] & Zu::MaskBit(static_cast<uint32_t>(i))) != 0; }
  static void Set(uint8_t* m, size_t i, bool v) {
    const uint8_t bit = Zu::MaskBit(static_cast<uint32_t>(i));
    m[i >> 3] = v ? (m[i >> 3] | bit) : (m[i >> 3] & static_cast<uint8_t>(~bit));
  }
  // Calls f(plane, first output cell, first block cell, cells) for each
  // block row's run inside the output; cells outside are dropped.
  template <class F>
  void Walk(int64_t column, int64_t row, const Zu::PixelBuffer& block, F&& f) const {
    // For 100 output columns and a 64-wide block at column 64, c0 is 64 and c1 is min(100, 128) =
    // 100, so each run has 36 cells.
    const int64_t c0 = std::max<int64_t>(0, column), c1 = std::min<int64_t>(desc_.columns, column + block.Width());
    const int64_t r0 = std::max<int64_t>(0, row), r1 = std::min<int64_t>(desc_.rows, row + block.Height());
    // Without this return a negative c1 - c0 would turn into a huge size_t count. An empty row
    // range needs no check, as the loop simply doesn't run.
    if (c1 <= c0) return;
    const int32_t planes = std::min(block.Planes(), image_.Planes());
    for (int32_t p = 0; p < planes; ++p)
      for (int64_t r = r0; r < r1; ++r)
        f(p, static_cast<size_t>(r * desc_.columns + c0), static_cast<size_t>((r - row) * block.Width() + (c0 - column)),
          static_cast<size_t>(c1 - c0));
  }

  Zu::OutputDescription desc_;
  Zu::PixelBuffer image_;
  size_t cellBytes_;
};

// Takes every block and keeps nothing: the writers' own cost.
class NullSink : public Zu::IBlockSink {
 public:
  explicit NullSink(const Zu::OutputDescription& d) : desc_(d) {}
  HRESULT Describe(Zu::OutputDescription* out) override {
    *out = desc_;
    return S_OK;
  }
  HRESULT ReadBlock(int64_t, int64_t, Zu::PixelBuffer& block) override {
    block.ClearMasks();
    return S_OK;
  }
  HRESULT WriteBlock(int64_t, int64_t, const Zu::PixelBuffer&) override {
    ++writes;
    return S_OK;
  }
  long long writes = 0;

 private:
  Zu::OutputDescription desc_;
};

// Passes calls on to another sink, failing the n-th read or write.
class FailingSink : public Zu::IBlockSink {
 public:
  // Calls are counted from 1, so the default failRead of 0 matches no read. The failing call never
  // reaches the inner sink, and later calls pass through again.
  FailingSink(Zu::IBlockSink& inner, int failWrite, int failRead = 0, HRESULT hr = E_FAIL)
      : inner_(inner), failWrite_(failWrite), failRead_(failRead), hr_(hr) {}
  HRESULT Describe(Zu::OutputDescription* out) override { return inner_.Describe(out); }
  HRESULT ReadBlock(int64_t c, int64_t r, Zu::PixelBuffer& b) override {
    return ++reads_ == failRead_ ? hr_ : inner_.ReadBlock(c, r, b);
  }
  HRESULT WriteBlock(int64_t c, int64_t r, const Zu::PixelBuffer& b) override {
    return ++writes_ == failWrite_ ? hr_ : inner_.WriteBlock(c, r, b);
  }

 private:
  // Held by reference, so the wrapped sink must outlive this one.
  Zu::IBlockSink& inner_;
  int failWrite_, failRead_;
  HRESULT hr_;
  int reads_ = 0, writes_ = 0;
};

}  // namespace tally_test
