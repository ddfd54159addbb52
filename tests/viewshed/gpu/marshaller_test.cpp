// The row-window image as the device sees it after "clRowWindow_Init", read
// back field by field against the host rows; the staged grid index; the
// tagged window's read-back; growth of the buffers and the checks that
// keep an image inside its buffer.
#include "gpu_fixture.h"

#include "GPZUFunctions/viewshed/gpu/RowWindowMarshaller.h"
#include "tests/viewshed/cpu/terrain_fixture.h"

namespace {

using gputest::At;
using gputest::Emulated;

template <class IdxT, class Point>
void ExpectRowMatches(const unsigned char* image, uint32_t base, uint32_t row, const typename ZuGP::OrientedGridIndex<IdxT, Point>::RowPtr& host,
                      int32_t columns) {
  constexpr bool s = std::is_same_v<IdxT, uint16_t>;
  const unsigned char* r = image + (row - base);
  const auto* data = host && host->data ? host->data.get() : nullptr;
  const uint32_t n = data ? static_cast<uint32_t>(data->points.size()) : 0;
  EXPECT_EQ(At<uint32_t>(r, 0), data ? static_cast<uint32_t>(data->row) : (s ? 65535u : 0xFFFFFFFFu));
  EXPECT_EQ(static_cast<uint32_t>(At<IdxT>(r, 4)), n);
  EXPECT_EQ(static_cast<int32_t>(At<IdxT>(r, s ? 6 : 8)), columns);
  const uint32_t table = At<uint32_t>(r, s ? 8 : 12), points = At<uint32_t>(r, s ? 12 : 16);
  EXPECT_EQ(table, row + 32);
  const uint32_t tableEnd = table + (columns + 1) * static_cast<uint32_t>(sizeof(IdxT));
  EXPECT_EQ(points, (tableEnd + 31) / 32 * 32);
  EXPECT_EQ(At<uint32_t>(r, s ? 16 : 20), points);
  // The column index: the row's own, its last entry repeated; zeros when empty.
  for (int32_t c = 0; c <= columns; ++c) {
    IdxT want = 0;
    if (n > 0) {
      const auto& starts = data->columnStarts;
      want = static_cast<size_t>(c) < starts.size() ? starts[c] : starts.back();
    }
    ASSERT_EQ(At<IdxT>(image, table - base + c * sizeof(IdxT)), want) << "column " << c;
  }
  const uint32_t size = Point::kTagged ? 144 : 48;
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* p = image + (points - base) + i * size;
    const auto& d = data->points[i].datum;
    EXPECT_EQ(At<double>(p, 0), d.longitude);
    EXPECT_EQ(At<double>(p, 8), d.latitude);
    EXPECT_EQ(At<float>(p, 16), d.column);
    EXPECT_EQ(At<float>(p, 20), d.row);
    EXPECT_EQ(At<float>(p, 24), d.ground[0]);
    EXPECT_EQ(At<float>(p, 32), d.ground[2]);
    EXPECT_EQ(At<float>(p, 36), d.value);
    EXPECT_EQ(At<IdxT>(p, 40), d.demColumn);
    EXPECT_EQ(At<IdxT>(p, 40 + sizeof(IdxT)), d.demRow);
    if constexpr (Point::kTagged) {
      for (int t = 0; t < 24; ++t) ASSERT_EQ(At<float>(p, 48 + 4 * t), data->points[i].tags.t[t]);
    }
  }
}

template <class IdxT, class Point>
void MarshalEveryWindow(int32_t batchRows) {
  Emulated<IdxT> gpu;
  sighttest::Dem dem;
  dem.w = 23, dem.h = 37;
  // Holes, so some rows are short and some columns empty.
  dem.height = [](int32_t c, int32_t r) { return (c * 7 + r * 3) % 11 == 0 ? NAN : 10.0 + c + r; };
  sighttest::Terrain<IdxT, Point> terrain(dem);
  using Index = ZuGP::OrientedGridIndex<IdxT, Point>;
  typename Index::Row::Stager stager(terrain.index.get());
  ZuGP::RowWindowMarshaller<IdxT, Point> m(&stager, gpu.context, gpu.program);
  auto window = ZuGP::Sight::RowWindow<IdxT, Point>::InitForward(batchRows, terrain.index.get());
  m.SetWindow(&window);
  int32_t rowsSeen = 0;
  while (!(window.AtEnd() && !window.RowAfterIsIndexRow())) {
    window.Advance();
    rowsSeen += window.count();
    Zu::GPU::BufferPtr buffer = m.Marshal(gpu.context);
    std::vector<unsigned char> image(m.UsedSize());
    gpu.context->ReadBuffer(buffer, 0, image.size(), image.data());
    const uint32_t base = *buffer->ArgumentPointer();
    const int32_t L = window.count();
    EXPECT_EQ(At<uint16_t>(image.data(), 0), L);
    EXPECT_EQ(At<uint16_t>(image.data(), 2), batchRows);
    EXPECT_EQ(At<uint32_t>(image.data(), 76), base + 8);
    uint32_t expectedRow = base + 96;
    for (int32_t k = 0; k <= L + 1; ++k) {
      const uint32_t row = At<uint32_t>(image.data(), 4 + 4 * k);
      EXPECT_EQ(row, expectedRow) << "slot " << k;
      ExpectRowMatches<IdxT, Point>(image.data(), base, row, window.Batch(k - 1), terrain.index->ColumnCount());
      const auto& h = window.Batch(k - 1);
      const uint32_t n = h && h->data ? static_cast<uint32_t>(h->data->points.size()) : 0;
      const uint32_t table = row + 32;
      const uint32_t points = (table + (terrain.index->ColumnCount() + 1) * sizeof(IdxT) + 31) / 32 * 32;
      const uint32_t end = points + n * (Point::kTagged ? 144 : 48);
      expectedRow = (end + 31) / 32 * 32;
      // The gap to the next row goes up as zeros, never as stale bytes.
      for (uint32_t g = end; g < expectedRow; ++g) ASSERT_EQ(image[g - base], 0) << "gap byte " << g - base;
    }
    for (uint32_t g = 80; g < 96; ++g) EXPECT_EQ(image[g], 0) << "header byte " << g;
    EXPECT_EQ(expectedRow - base, m.UsedSize());
  }
  EXPECT_EQ(rowsSeen, terrain.index->RowCount());
}

TEST(RowWindowMarshaller, ImagesReadBackFieldByField) {
  MarshalEveryWindow<uint16_t, ZuGP::DatumPoint<uint16_t>>(16);
  MarshalEveryWindow<uint16_t, ZuGP::DatumPoint<uint16_t>>(5);
  MarshalEveryWindow<int32_t, ZuGP::DatumPoint<int32_t>>(16);
  MarshalEveryWindow<uint16_t, ZuGP::TaggedDatumPoint<uint16_t>>(3);
  MarshalEveryWindow<int32_t, ZuGP::TaggedDatumPoint<int32_t>>(16);
}

// What the device writes into the tag blocks comes back to the host rows;
// the datum fields stay as the host has them.
TEST(RowWindowMarshaller, UnmarshalTakesTagBlocksBackOnly) {
  using P = ZuGP::TaggedDatumPoint<uint16_t>;
  Emulated<uint16_t> gpu;
  sighttest::Dem dem;
  dem.w = 9, dem.h = 9;
  sighttest::Terrain<uint16_t, P> terrain(dem);
  ZuGP::OrientedGridIndex<uint16_t, P>::Row::Stager stager(terrain.index.get());
  ZuGP::RowWindowMarshaller<uint16_t, P> m(&stager, gpu.context, gpu.program);
  auto window = ZuGP::Sight::RowWindow<uint16_t, P>::InitForward(4, terrain.index.get());
  m.SetWindow(&window);
  window.Advance();
  auto buffer = m.Marshal(gpu.context);
  std::vector<unsigned char> image(m.UsedSize());
  gpu.context->ReadBuffer(buffer, 0, image.size(), image.data());
  const uint32_t base = *buffer->ArgumentPointer();
  int changed = 0;
  for (int32_t k = 0; k < window.count(); ++k) {
    const uint32_t row = At<uint32_t>(image.data(), 4 + 4 * (k + 1));
    const uint32_t points = At<uint32_t>(image.data(), row - base + 12);
    const uint32_t n = At<uint16_t>(image.data(), row - base + 4);
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char* p = image.data() + points - base + i * 144;
      const float tag = 100.0f * k + i, lon = -1.0f;
      std::memcpy(p + 48 + 4 * 5, &tag, 4);
      std::memcpy(p + 0, &lon, 4);  // a datum byte the host must not take
      ++changed;
    }
  }
  ASSERT_GT(changed, 0);
  gpu.context->WriteBuffer(buffer, 0, image.size(), image.data());
  m.Unmarshal(gpu.context, nullptr);
  for (int32_t k = 0; k < window.count(); ++k) {
    const auto& row = window.Batch(k)->data;
    for (size_t i = 0; i < row->points.size(); ++i) {
      EXPECT_EQ(row->points[i].tags.t[5], 100.0f * k + i);
      EXPECT_EQ(row->points[i].tags.t[4], 0.0f);
      EXPECT_GT(row->points[i].datum.longitude, 0.3);
    }
  }
}

// A window whose rows need more than the first 512 KiB: both buffers are
// replaced by ones of the required size, a multiple of 64 KiB, and kept
// for a smaller window after it.
TEST(RowWindowMarshaller, BuffersGrowInWholeStepsAndAreReused) {
  Emulated<int32_t> gpu;
  sighttest::Dem dem;
  dem.w = 700, dem.h = 20;
  sighttest::Terrain<int32_t> terrain(dem);
  ZuGP::OrientedGridIndex<int32_t, ZuGP::DatumPoint<int32_t>>::Row::Stager stager(terrain.index.get());
  ZuGP::RowWindowMarshaller<int32_t, ZuGP::DatumPoint<int32_t>> m(&stager, gpu.context, gpu.program);
  EXPECT_EQ(m.Capacity(), 0x80000u);
  auto window = ZuGP::Sight::RowWindow<int32_t, ZuGP::DatumPoint<int32_t>>::InitForward(16, terrain.index.get());
  m.SetWindow(&window);
  window.Advance();
  auto first = m.Marshal(gpu.context);
  EXPECT_GT(m.Capacity(), 0x80000u);
  EXPECT_EQ(m.Capacity() % 65536u, 0u);
  EXPECT_GE(m.Capacity(), m.UsedSize());
  EXPECT_EQ(first->Size(), m.Capacity());
  const uint32_t grown = m.Capacity();
  window.Advance();
  auto second = m.Marshal(gpu.context);
  EXPECT_EQ(m.Capacity(), grown);
  EXPECT_EQ(second.get(), first.get());
}

// The grid index staged into a task record and read back at the record
// table's offsets; bytes the host does not write keep what the copy held.
TEST(GridIndexStaging, RecordReadsBackFieldByField) {
  Emulated<uint16_t> gpu;
  sighttest::Dem dem;
  sighttest::Terrain<uint16_t> terrain(dem, 0.13);
  const auto& index = *terrain.index;
  std::vector<unsigned char> host(248, 0xEE);
  uint32_t size = 0;
  terrain.index->Stage(gpu.context, host.data(), size);
  EXPECT_EQ(size, 248u);
  auto buffer = gpu.context->CreateBuffer(0, 248);
  gpu.context->WriteBuffer(buffer, 0, 248, host.data());
  std::vector<unsigned char> b(248);
  gpu.context->ReadBuffer(buffer, 0, 248, b.data());
  const ZuGP::GridFrame& f = index.Frame();
  const EarthModel& e = index.Earth();
  EXPECT_EQ(At<uint16_t>(b.data(), 120), f.rows);
  EXPECT_EQ(At<uint16_t>(b.data(), 122), f.columns);
  EXPECT_EQ(At<uint16_t>(b.data(), 124), 0xEEEE);
  EXPECT_EQ(At<double>(b.data(), 128), f.normal.X);
  EXPECT_EQ(At<double>(b.data(), 144), f.normal.Z);
  EXPECT_EQ(At<double>(b.data(), 152), f.origin.X);
  EXPECT_EQ(At<double>(b.data(), 176), f.distance);
  EXPECT_EQ(At<double>(b.data(), 184), f.cellAngle);
  EXPECT_EQ(At<uint64_t>(b.data(), 192), 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(At<float>(b.data(), 200), f.xAxisF[0]);
  EXPECT_EQ(At<float>(b.data(), 220), f.yAxisF[2]);
  EXPECT_EQ(At<float>(b.data(), 224), f.cellSize);
  EXPECT_EQ(At<float>(b.data(), 228), f.left);
  EXPECT_EQ(At<float>(b.data(), 240), f.top);
  EXPECT_EQ(At<uint32_t>(b.data(), 244), 0xEEEEEEEEu);
  // The sphere block: the earth model, with 1/a and 1/b divided anew.
  EXPECT_EQ(At<double>(b.data(), 0), e.refraction);
  EXPECT_EQ(At<double>(b.data(), 40), e.a);
  EXPECT_EQ(At<double>(b.data(), 56), e.e2);
  EXPECT_EQ(At<double>(b.data(), 88), 1.0 / e.a);
  EXPECT_EQ(At<double>(b.data(), 96), 1.0 / e.b);
  EXPECT_EQ(At<double>(b.data(), 104), e.inverseVerticalFactor);
  EXPECT_EQ(At<double>(b.data(), 112), e.a2OverB2);
}

}  // namespace

namespace {

// A context that refuses page-locked blocks after the first and counts
// what it is given back.
class RefusingContext final : public Zu::GPU::IContext {
 public:
  explicit RefusingContext(Zu::GPU::ContextPtr inner) : inner_(std::move(inner)) {}
  Zu::GPU::ProgramPtr CreateProgram(HMODULE m, uint32_t id, uint32_t type, uint32_t r) override {
    return inner_->CreateProgram(m, id, type, r);
  }
  void Prepare() override {}
  void* AllocateHostBlock(uint64_t bytes) override {
    if (++allocations > 1) throw Zu::GPU::GpuException("refused", "test", Zu::GPU::kHostBlockRefused);
    return inner_->AllocateHostBlock(bytes);
  }
  void FreeHostBlock(void* b) override { ++returned, inner_->FreeHostBlock(b); }
  void ReleaseHostBlock(void* b) override { ++returned, inner_->ReleaseHostBlock(b); }
  Zu::GPU::BufferPtr CreateBuffer(uint32_t a, uint64_t n, uint32_t r) override { return inner_->CreateBuffer(a, n, r); }
  Zu::GPU::BufferPtr CreateFilledBuffer(uint32_t a, uint64_t n, uint32_t f) override {
    return inner_->CreateFilledBuffer(a, n, f);
  }
  void WriteBuffer(const Zu::GPU::BufferPtr& b, uint64_t o, uint64_t n, const void* s) override {
    inner_->WriteBuffer(b, o, n, s);
  }
  void ReadBuffer(const Zu::GPU::BufferPtr& b, uint64_t o, uint64_t n, void* d) override {
    inner_->ReadBuffer(b, o, n, d);
  }
  void CopyBuffer(const Zu::GPU::BufferPtr& d, uint64_t dof, uint64_t sof, uint64_t n,
                  const Zu::GPU::BufferPtr& s) override {
    inner_->CopyBuffer(d, dof, sof, n, s);
  }
  uint32_t WorkScale() override { return 1; }
  uint32_t GeneratorScale() override { return 1; }
  uint32_t LocalMemoryLimit() override { return inner_->LocalMemoryLimit(); }
  uint64_t DeviceMemoryBytes() override { return inner_->DeviceMemoryBytes(); }
  uint32_t SetExecutionMode(uint32_t m) override { return inner_->SetExecutionMode(m); }
  std::string DeviceDescription() override { return "refusing"; }
  int allocations = 0, returned = 0;

 private:
  Zu::GPU::ContextPtr inner_;
};

// A refused page-locked block: the image is staged in a heap block of the
// required size, the capacity drops to 0 so the next window sizes again,
// the image is right all the same, and only the context's own block goes
// back to the context.
TEST(RowWindowMarshaller, RefusedHostBlockFallsBackToTheHeap) {
  Emulated<int32_t> gpu;
  auto refusing = std::make_shared<RefusingContext>(gpu.context);
  sighttest::Dem dem;
  dem.w = 700, dem.h = 20;
  sighttest::Terrain<int32_t> terrain(dem);
  using P = ZuGP::DatumPoint<int32_t>;
  ZuGP::OrientedGridIndex<int32_t, P>::Row::Stager stager(terrain.index.get());
  {
    ZuGP::RowWindowMarshaller<int32_t, P> m(&stager, refusing, gpu.program);
    auto window = ZuGP::Sight::RowWindow<int32_t, P>::InitForward(16, terrain.index.get());
    m.SetWindow(&window);
    window.Advance();
    auto buffer = m.Marshal(refusing);
    EXPECT_EQ(m.Capacity(), 0u);
    EXPECT_EQ(refusing->returned, 1);  // the first block, given back when growing
    std::vector<unsigned char> image(m.UsedSize());
    gpu.context->ReadBuffer(buffer, 0, image.size(), image.data());
    const uint32_t base = *buffer->ArgumentPointer();
    const uint32_t row1 = At<uint32_t>(image.data(), 8);
    ExpectRowMatches<int32_t, P>(image.data(), base, row1, window.Batch(0), terrain.index->ColumnCount());
    window.Advance();
    EXPECT_NO_THROW(m.Marshal(refusing));
  }
  EXPECT_EQ(refusing->returned, 1);  // heap blocks never go to the context
}

}  // namespace
