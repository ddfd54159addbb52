#pragma once
// An observer group's device records: one record per observer point (the
// point's frame values and its observer's limits) at the layout the device
// program reports, each followed, when the group stages perimeters, by its
// perimeter's vertices (two doubles each) from the next 16-byte boundary.
// The host image is zeroed first, so padding goes up as zeros.
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "platform/tessel/gpu/gpu.h"

#include <cstdint>
#include <vector>

namespace Observers {

class ObserverGroupMarshaller final : public Zu::GPU::IMarshaller {
 public:
  explicit ObserverGroupMarshaller(ObserverGroup& group) : group_(&group) {}

  // A new device buffer of the bytes used (empty for a group without
  // points). Throws GpuException for an image past 32-bit addressing.
  Zu::GPU::BufferPtr Marshal(Zu::GPU::ContextPtr context) override;
  // Observer records never come back.
  void Unmarshal(Zu::GPU::ContextPtr, Zu::GPU::BufferPtr) override {}

  // Each record's byte offset, after a marshalling with perimeters.
  std::vector<uint32_t> GetStagedRecordOffsets() const { return offsets_; }

  // The host image Marshal uploads.
  std::vector<unsigned char> StageRecords();

 private:
  ObserverGroup* group_;
  std::vector<uint32_t> offsets_;
};

}  // namespace Observers
