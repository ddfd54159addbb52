/*
 * Packs a group's observer points into one byte image and uploads it as a device buffer. With
 * perimeters, StageRecords walks the observers and their records twice, once to size the image and
 * once to fill it, and both walks must keep the same order. The offsets left in the marshaller
 * afterwards tell where each record starts.
 */
#include "GPZUFunctions/viewshed/op/ObserverDeviceRecords.h"

#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"
#include "GPZUFunctions/viewshed/gpu/ObserverStaging.h"
#include "GPZUFunctions/viewshed/gridindex/Staging.h"
#include "platform/host/data/shape.h"

#include <cstring>

namespace Observers {

namespace {

using ZuGP::staging_detail::Put;

// The perimeter's vertices, or none.
std::vector<WKSPoint> PerimeterOf(const ZuGP::ObserverPointRecord& r) {
  std::vector<WKSPoint> points;
  if (!r.perimeter) return points;
  quor::ComPtr<IPointCollection> c = quor::ComPtr<IGeometry>(r.perimeter).template As<IPointCollection>();
  LONG n = 0;
  if (!c || FAILED(c->get_PointCount(&n)) || n <= 0) return points;
  points.resize(static_cast<size_t>(n));
  // A failed read leaves no half-filled ring; the point then stages a perimeter count of 0.
  if (FAILED(c->QueryWKSPoints(0, n, points.data()))) points.clear();
  return points;
}

}  // namespace

std::vector<unsigned char> ObserverGroupMarshaller::StageRecords() {
  const ZuGP::ObserverRecordLayout& l = ZuGP::ObserverLayout();
  const bool perimeters = group_->stagePerimeters;
  const uint64_t n = group_->CountObserverPoints();
  uint64_t size = uint64_t{l.size} * n;
  std::vector<std::vector<WKSPoint>> rings;
  if (perimeters) {
    offsets_.clear();
    offsets_.reserve(n);
    for (const auto& o : group_->GetObservers())
      for (const auto& r : o->records) {
        // Each ring is read once and kept, so the size reckoned here and the bytes written below
        // come from the same vertices; k takes them back in this order.
        rings.push_back(PerimeterOf(r));
        size += 16 + 16 * uint64_t{rings.back().size()};
      }
  }
  // Offsets are stored in 32 bits, so the check comes before any is narrowed.
  if (size > UINT32_MAX)
    throw Zu::GPU::GpuException("observer records of " + std::to_string(size) + " bytes", "staging observers",
                                Zu::GPU::kBadArgument);
  std::vector<unsigned char> image(static_cast<size_t>(size), 0);
  uint64_t pos = 0;
  size_t k = 0;
  for (const auto& o : group_->GetObservers()) {
    const Observer& ob = *o;
    for (const auto& r : ob.records) {
      unsigned char* at = image.data() + pos;
      if (perimeters) offsets_.push_back(static_cast<uint32_t>(pos));
      const ZuGP::ObserverSettingsRecord settings{
          ob.observerOffset,       ob.surfaceOffset,      ob.innerRadius,       ob.outerRadius,
          ob.horizontalStartAngle, ob.horizontalEndAngle, ob.verticalUpperAngle, ob.verticalLowerAngle,
          static_cast<uint8_t>(ob.innerRadiusIs3D ? 1 : 0), static_cast<uint8_t>(ob.outerRadiusIs3D ? 1 : 0),
          ob.tallyCode};
      ZuGP::StageObserverPoint(at, r, settings, static_cast<uint32_t>(r.groupIndex));
      if (perimeters) {
        const std::vector<WKSPoint>& ring = rings[k++];
        Put(at, l.perimeterCount, static_cast<uint32_t>(ring.size()));
        // Rounds up to a multiple of 16: a record of 100 bytes at 0 puts its vertices at 112, and
        // five of them end at 192, within the 100 + 16 + 80 = 196 reserved.
        const uint64_t q = (pos + l.size + 15) & ~uint64_t{15};
        for (size_t i = 0; i < ring.size(); ++i) {
          const double xy[2] = {ring[i].X, ring[i].Y};
          std::memcpy(image.data() + q + 16 * i, xy, 16);
        }
        pos = q + 16 * uint64_t{ring.size()};
      } else {
        Put(at, l.perimeterCount, uint32_t{0});
        pos += l.size;
      }
    }
  }
  // The padding reserved per record may exceed what was used, so the tail is cut off.
  image.resize(static_cast<size_t>(pos));
  return image;
}

Zu::GPU::BufferPtr ObserverGroupMarshaller::Marshal(Zu::GPU::ContextPtr context) {
  const std::vector<unsigned char> image = StageRecords();
  Zu::GPU::BufferPtr buffer = context->CreateBuffer(0, image.size(), 0);
  context->WriteBuffer(buffer, 0, image.size(), image.data());
  return buffer;
}

}  // namespace Observers
