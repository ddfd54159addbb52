#pragma once
// Device staging of a grid index: its header (with the sphere block of the
// earth's constants), the rows of a row window and their points, each
// written field by field at the offsets the GPU program reported
// (GpuStager.h). Stagers check nothing; the caller's buffer holds at least
// GetStagedSize bytes.
//
// A row's staged block: header (H bytes) at 0; column table of C + 1 IdxT
// entries at the first 32-byte boundary at or after H; points (P bytes
// each) at the first 32-byte boundary after the table. Stage reports the
// bytes up to the end of the last point; GetStagedSize is that figure
// raised to a multiple of 64, so it is never less than what Stage writes.
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"

#include <algorithm>
#include <cstring>

namespace ZuGP {

namespace staging_detail {
template <class T>
inline void Put(void* base, uint32_t offset, const T& v) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &v, sizeof v);
}
template <class T>
inline void Get(const void* base, uint32_t offset, T& v) {
  std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
}
constexpr uint32_t Align32(uint32_t x) { return (x + 31u) & ~31u; }
constexpr uint32_t Align64(uint32_t x) { return (x + 63u) & ~63u; }
}  // namespace staging_detail

// The sphere block: fifteen doubles of the earth model at the sphere
// layout's offsets; 1/a and 1/b are divided anew.
class SphereStager final : public Zu::GPU::IStager {
 public:
  explicit SphereStager(const EarthModel* earth) : earth_(earth) {}
  uint32_t GetStagedSize(Zu::GPU::ContextPtr) override { return SphereLayoutOf().size; }
  void Stage(Zu::GPU::ContextPtr, void* destination, uint32_t& size) override {
    const SphereLayout& l = SphereLayoutOf();
    const EarthModel& m = *earth_;
    const double values[15] = {m.refraction, m.rayRadius,     m.curvature,     m.inverseRefraction,
                               m.halfRefraction, m.a,         m.b,             m.e2,
                               m.f,          m.angularFactor, m.verticalFactor, m.inverseVerticalFactor,
                               1.0 / m.a,    1.0 / m.b,       m.a2OverB2};
    for (int i = 0; i < 15; ++i) staging_detail::Put(destination, l.offsets[i], values[i]);
    size = l.size;
  }
  void Unstage(Zu::GPU::ContextPtr, void*, uint32_t&) override {}

 private:
  const EarthModel* earth_;
};

// One point's payload at the point layout of its width.
template <class IdxT>
class DatumPointStager final : public Zu::GPU::IStager {
 public:
  explicit DatumPointStager(DatumPayload<IdxT>* payload) : p_(payload) {}
  uint32_t GetStagedSize(Zu::GPU::ContextPtr) override { return DeviceLayoutOf<IdxT>().point.size; }
  void Stage(Zu::GPU::ContextPtr, void* d, uint32_t& size) override {
    const PointLayout& l = DeviceLayoutOf<IdxT>().point;
    std::memcpy(static_cast<unsigned char*>(d) + l.geographic, &p_->longitude, 16);
    std::memcpy(static_cast<unsigned char*>(d) + l.relative, p_->ground, 12);
    std::memcpy(static_cast<unsigned char*>(d) + l.grid, &p_->column, 8);
    std::memcpy(static_cast<unsigned char*>(d) + l.elevation, &p_->value, 4);
    std::memcpy(static_cast<unsigned char*>(d) + l.demCell, &p_->demColumn, 2 * sizeof(IdxT));
    size = l.size;
  }
  void Unstage(Zu::GPU::ContextPtr, void* s, uint32_t& size) override {
    const PointLayout& l = DeviceLayoutOf<IdxT>().point;
    std::memcpy(&p_->longitude, static_cast<const unsigned char*>(s) + l.geographic, 16);
    std::memcpy(p_->ground, static_cast<const unsigned char*>(s) + l.relative, 12);
    std::memcpy(&p_->column, static_cast<const unsigned char*>(s) + l.grid, 8);
    std::memcpy(&p_->value, static_cast<const unsigned char*>(s) + l.elevation, 4);
    std::memcpy(&p_->demColumn, static_cast<const unsigned char*>(s) + l.demCell, 2 * sizeof(IdxT));
    size = l.size;
  }

 private:
  DatumPayload<IdxT>* p_;
};

// A tagged point: the embedded point, then its tag block; only the tag
// block comes back.
template <class IdxT>
class TaggedDatumPointStager final : public Zu::GPU::IStager {
 public:
  explicit TaggedDatumPointStager(TaggedDatumPoint<IdxT>* p) : p_(p), point_(&p->datum) {}
  uint32_t GetStagedSize(Zu::GPU::ContextPtr) override { return DeviceLayoutOf<IdxT>().tagged.size; }
  void Stage(Zu::GPU::ContextPtr c, void* d, uint32_t& size) override {
    const TaggedPointLayout& l = DeviceLayoutOf<IdxT>().tagged;
    uint32_t ignored = 0;
    point_.Stage(c, static_cast<unsigned char*>(d) + l.point, ignored);
    std::memcpy(static_cast<unsigned char*>(d) + l.tags, &p_->tags, sizeof(TagBlock));
    size = l.size;
  }
  void Unstage(Zu::GPU::ContextPtr, void* s, uint32_t& size) override {
    const TaggedPointLayout& l = DeviceLayoutOf<IdxT>().tagged;
    std::memcpy(&p_->tags, static_cast<const unsigned char*>(s) + l.tags, sizeof(TagBlock));
    size = l.size;
  }

 private:
  TaggedDatumPoint<IdxT>* p_;
  DatumPointStager<IdxT> point_;
};

template <class IdxT, class Point>
void OrientedGridIndex<IdxT, Point>::Stage(Zu::GPU::ContextPtr context, void* d, uint32_t& size) {
  using staging_detail::Put;
  uint32_t sphereSize = 0;
  SphereStager(&earth_).Stage(context, d, sphereSize);
  const IndexHeaderLayout& l = Layout();
  const GridFrame& f = frame_;
  // At the field's width: the 16-bit counts are adjacent.
  Put(d, l.rowCount, static_cast<IdxT>(f.rows));
  Put(d, l.columnCount, static_cast<IdxT>(f.columns));
  const double axis[3] = {f.normal.X, f.normal.Y, f.normal.Z};
  const double centroid[3] = {f.origin.X, f.origin.Y, f.origin.Z};
  Put(d, l.axis, axis);
  Put(d, l.centroid, centroid);
  Put(d, l.distance, f.distance);
  Put(d, l.xAxis, f.xAxisF);
  Put(d, l.yAxis, f.yAxisF);
  Put(d, l.cellSize, f.cellSize);
  Put(d, l.cellAngle, f.cellAngle);
  const float extent[4] = {f.left, f.bottom, f.right, f.top};
  Put(d, l.extent, extent);
  size = l.size;
}

// Stages one row of a row window at a time; SetRow binds the next.
template <class IdxT, class Point>
class OrientedGridIndex<IdxT, Point>::Row::Stager final : public Zu::GPU::IStager {
 public:
  explicit Stager(OrientedGridIndex* index) : index_(index) {}
  void SetRow(RowPtr row) { row_ = std::move(row); }

  // Offsets of the column table and the points, and the end, for n points.
  struct Extent {
    uint32_t table, points, end;
  };
  Extent ExtentFor(uint32_t n) const {
    const uint32_t columns = static_cast<uint32_t>(index_->ColumnCount());
    Extent e;
    e.table = staging_detail::Align32(Header().size);
    e.points = staging_detail::Align32(e.table + (columns + 1) * static_cast<uint32_t>(sizeof(IdxT)));
    e.end = e.points + n * PointSize();
    return e;
  }

  uint32_t GetStagedSize(Zu::GPU::ContextPtr) override { return staging_detail::Align64(ExtentFor(Count()).end); }

  void Stage(Zu::GPU::ContextPtr context, void* d, uint32_t& size) override {
    using staging_detail::Put;
    const RowHeaderLayout& h = Header();
    const uint32_t n = Count();
    const uint32_t columns = static_cast<uint32_t>(index_->ColumnCount());
    const CollectionRow* data = row_ ? row_->data.get() : nullptr;
    Put(d, h.count, static_cast<IdxT>(n));
    Put(d, h.columns, static_cast<IdxT>(columns));
    const uint32_t rowNumber = data ? static_cast<uint32_t>(data->row)
                                    : (std::is_same_v<IdxT, uint16_t> ? 65535u : 0xFFFFFFFFu);
    Put(d, h.row, rowNumber);
    const Extent e = ExtentFor(n);
    auto* table = static_cast<unsigned char*>(d) + e.table;
    const size_t have = data && n > 0 ? std::min<size_t>(data->columnStarts.size(), columns + 1) : 0;
    const IdxT last = have ? data->columnStarts[have - 1] : IdxT{0};
    for (size_t c = 0; c <= columns; ++c) {
      const IdxT v = c < have ? data->columnStarts[c] : (n > 0 ? last : IdxT{0});
      std::memcpy(table + c * sizeof(IdxT), &v, sizeof v);
    }
    auto* at = static_cast<unsigned char*>(d) + e.points;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t s = 0;
      PointStager(const_cast<CollectionRow*>(data)->points[i]).Stage(context, at, s);
      at += PointSize();
    }
    size = e.end;
  }

  void Unstage(Zu::GPU::ContextPtr context, void* source, uint32_t& size) override {
    const uint32_t n = Count();
    const Extent e = ExtentFor(n);
    auto* at = static_cast<unsigned char*>(source) + e.points;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t s = 0;
      PointStager(row_->data->points[i]).Unstage(context, at, s);
      at += PointSize();
    }
    size = e.end;
  }

 private:
  static const RowHeaderLayout& Header() {
    DeviceLayout& l = DeviceLayoutOf<IdxT>();
    return Point::kTagged ? l.taggedRow : l.row;
  }
  static uint32_t PointSize() {
    DeviceLayout& l = DeviceLayoutOf<IdxT>();
    return Point::kTagged ? l.tagged.size : l.point.size;
  }
  static auto PointStager(Point& p) {
    if constexpr (Point::kTagged)
      return TaggedDatumPointStager<IdxT>(&p);
    else
      return DatumPointStager<IdxT>(&p.datum);
  }
  uint32_t Count() const {
    return row_ && row_->data ? static_cast<uint32_t>(row_->data->points.size()) : 0u;
  }

  OrientedGridIndex* index_;
  RowPtr row_;
};

}  // namespace ZuGP
