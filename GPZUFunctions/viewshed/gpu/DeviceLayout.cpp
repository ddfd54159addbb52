/*
 * Runs the device program's description kernel, reads its buffer back and copies the reported
 * sizes and offsets into layout objects held in function-local statics. One cursor passes by
 * reference through the readers, so their calls must keep the order in which the stream was
 * written. The layouts hold zeros until a read has filled them, so the query has to come before
 * their use.
 */
#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"

#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"
#include "GPZUFunctions/viewshed/gpu/DeviceRecords.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"

#include <vector>

namespace ZuGP {

ObserverRecordLayout& ObserverLayout() {
  static ObserverRecordLayout l;
  return l;
}
RngLayout& GpuRngLayout() {
  static RngLayout l;
  return l;
}

namespace {
// The words land on the members in declaration order, so a layout struct must list its uint32_t
// members just as the matching Describe function writes them; a swapped pair would compile and
// give wrong offsets. ObserverRecordLayout has 20 members, so the cursor moves 1 + 20 = 21 words.
template <class L>
void Read(const uint32_t*& cursor, L& l) {
  static_assert(sizeof(L) % 4 == 0);
  ++cursor;  // the marker, not compared
  std::memcpy(static_cast<void*>(&l), cursor, sizeof(L));
  cursor += sizeof(L) / 4;
}
}  // namespace

void ReadObserverRecordLayout(const uint32_t*& cursor) { Read(cursor, ObserverLayout()); }
void ReadSightLineLayout(const uint32_t*& cursor, SightLineLayout& l) { Read(cursor, l); }
void ReadTaskRecordLayout(const uint32_t*& cursor, TaskRecordLayout& l) { Read(cursor, l); }
void ReadPerimeterTaskLayout(const uint32_t*& cursor, PerimeterTaskLayout& l) { Read(cursor, l); }
void ReadRowWindowLayout(const uint32_t*& cursor, RowWindowLayout& l) { Read(cursor, l); }
void ReadGpuRngLayout(const uint32_t*& cursor) { Read(cursor, GpuRngLayout()); }
uint32_t ReadRecordSize(const uint32_t*& cursor) {
  // The record is two words, marker then size.
  const uint32_t size = cursor[1];
  cursor += 2;
  return size;
}

template <class IdxT>
void ReadDeviceLayouts(const uint32_t* stream) {
  // Passes over the first five records: 4 + 5 + 5 + 6 + 4 = 24 words, or 96 bytes.
  const uint32_t* cursor = stream + 96 / 4;
  GpuLayoutSet& g = GpuLayoutsOf<IdxT>();
  ReadObserverRecordLayout(cursor);
  ReadPointLayouts(cursor, DeviceLayoutOf<IdxT>());
  OrientedGridIndex<IdxT, DatumPoint<IdxT>>::ReadStagedLayout(cursor);
  OrientedGridIndex<IdxT, TaggedDatumPoint<IdxT>>::ReadStagedLayout(cursor);
  ReadStagedLayoutOffsets(cursor);
  ReadSightLineLayout(cursor, g.sightLine);
  g.aglSightLineSize = ReadRecordSize(cursor);
  g.perimeterSightLineSize = ReadRecordSize(cursor);
  ReadTaskRecordLayout(cursor, g.task);
  ReadTaskRecordLayout(cursor, g.aglTask);
  ReadPerimeterTaskLayout(cursor, g.perimeterTask);
  ReadRowWindowLayout(cursor, g.window);
  ReadRowWindowLayout(cursor, g.taggedWindow);
  ReadGpuRngLayout(cursor);
}

template <class IdxT>
void QueryDeviceLayout(const Zu::GPU::ContextPtr& context, const Zu::GPU::ProgramPtr& program) {
  Zu::GPU::BufferPtr buffer = context->CreateBuffer(1, ZuDevice::kDescribeBufferBytes);
  GpuKernel describe = CreateKernelByName(program, "DescribeDeviceStructs");
  describe.LaunchSingle(buffer);
  // Zeroed, so a short report reads as zeros rather than as stale memory.
  std::vector<uint32_t> words(ZuDevice::kDescribeBufferBytes / 4, 0);
  context->ReadBuffer(buffer, 0, ZuDevice::kDescribeBufferBytes, words.data());
  ReadDeviceLayouts<IdxT>(words.data());
}

// The template bodies are in this source file, so another index width would need its own
// instantiations here.
template void ReadDeviceLayouts<uint16_t>(const uint32_t*);
template void ReadDeviceLayouts<int32_t>(const uint32_t*);
template void QueryDeviceLayout<uint16_t>(const Zu::GPU::ContextPtr&, const Zu::GPU::ProgramPtr&);
template void QueryDeviceLayout<int32_t>(const Zu::GPU::ContextPtr&, const Zu::GPU::ProgramPtr&);

}  // namespace ZuGP
