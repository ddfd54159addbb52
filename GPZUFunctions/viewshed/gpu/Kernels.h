#pragma once
// Kernel bodies shared by the device program and the emulator: the
// structure description, the row-window fix-up, the sight-line tasks'
// Init and the random-number generator (Marsaglia's 1999 KISS added to a
// lag-34/19 subtract-with-borrow over 256 words). The device program wraps
// each in an extern "C" __global__ entry; the emulator calls them itself.
#include "GPZUFunctions/viewshed/gpu/DeviceRecords.h"
#include "platform/tessel/gpu/device.h"

namespace ZuDevice {

using Zu::GPU::DeviceArena;
using Zu::GPU::KernelThread;

GPZU_HOST_DEVICE inline uint32_t Align32(uint32_t x) { return (x + 31u) & ~31u; }
GPZU_HOST_DEVICE inline uint32_t Align8(uint32_t x) { return (x + 7u) & ~7u; }

// One thread writes the 22 records at the buffer.
template <class IdxT>
GPZU_HOST_DEVICE inline void DescribeDeviceStructsBody(DeviceArena a, const KernelThread& t, Address buffer) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  DescribeDeviceStructs<IdxT>(a.At<uint32_t>(buffer));
}

// Turns the row lengths of the header's slots into row addresses and fills
// in each row's column-index and point addresses. A header with more batch
// rows than slots is cut to the slots it has (the host never stages one).
template <class IdxT>
GPZU_HOST_DEVICE inline void RowWindowInitBody(DeviceArena a, const KernelThread& t, Address image) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  RowWindowHeader* h = a.At<RowWindowHeader>(image);
  const uint32_t last = h->count < 16 ? h->count + 1u : 17u;
  uint32_t p = image + kRowWindowHeaderBytes;
  for (uint32_t k = 0; k <= last; ++k) {
    const Address row = Align32(p);
    RowRecord<IdxT>* r = a.At<RowRecord<IdxT>>(row);
    const uint32_t columns = static_cast<uint32_t>(r->columns);
    r->columnIndex = Align32(row + static_cast<uint32_t>(sizeof(RowRecord<IdxT>)));
    r->points = Align32(r->columnIndex + (columns + 1u) * static_cast<uint32_t>(sizeof(IdxT)));
    r->pointsAgain = r->points;
    const uint32_t length = h->slots[k];
    h->slots[k] = row;
    p = row + length;
  }
  h->batchRows = image + static_cast<uint32_t>(offsetof(RowWindowHeader, slots)) + 4u;
}

// A sight-line task's Init: the addresses of its parts and the index's
// reciprocal step. The pool follows the record at an 8-byte boundary; the
// values follow the result ids (at a 4-byte boundary).
template <class Task, class IdxT>
GPZU_HOST_DEVICE inline void TaskInitBody(DeviceArena a, const KernelThread& t, Address state, Address results,
                                          Address observers) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  Task* task = a.At<Task>(state);
  task->observers = observers;
  task->results = results;
  task->pool = Align8(state + static_cast<uint32_t>(sizeof(Task)));
  const uint32_t ids = task->resultCapacity * static_cast<uint32_t>(sizeof(CellPosRecord<IdxT>));
  task->values = results + ((ids + 3u) & ~3u);
  task->triggerCount = 0;
  task->index.inverseAngle = 1.0 / task->index.cellAngle;
}

// ---- the generator

// One KISS step; all arithmetic modulo 2^32.
GPZU_HOST_DEVICE inline uint32_t KissStep(uint32_t& z, uint32_t& w, uint32_t& jsr, uint32_t& jcong) {
  z = 36969u * (z & 0xFFFFu) + (z >> 16);
  w = 18000u * (w & 0xFFFFu) + (w >> 16);
  const uint32_t mwc = (z << 16) + w;
  jcong = 69069u * jcong + 1234567u;
  jsr ^= jsr << 17;
  jsr ^= jsr >> 13;
  jsr ^= jsr << 5;
  return (mwc ^ jcong) + jsr;
}

// A number in [0, 1]: sums at or above 2^32 - 128 round to 2^32 as floats.
GPZU_HOST_DEVICE inline float GPU_RNG_Next(GPU_RNG* s) {
  const uint32_t kiss = KissStep(s->z, s->w, s->jsr, s->jcong);
  s->borrow = s->x < s->y ? 1u : 0u;
  s->c = static_cast<uint8_t>((s->c + 1u) & 0xFFu);
  s->x = s->t[(s->c + 34u) & 0xFFu];
  s->y = s->t[(s->c + 19u) & 0xFFu] + s->borrow;
  s->t[s->c] = s->x - s->y;
  return s->scale * static_cast<float>(kiss + s->t[s->c]);
}

GPZU_HOST_DEVICE inline void GPU_RNG_CopyToLocal(GPU_RNG* destination, const GPU_RNG* source) { *destination = *source; }
GPZU_HOST_DEVICE inline void GPU_RNG_CopyToGlobal(GPU_RNG* destination, const GPU_RNG* source) { *destination = *source; }

// Value j comes from state j mod states; each state works on its group's
// shared copy, which holds 16 states.
GPZU_HOST_DEVICE inline void GPU_RNG_GenerateBody(DeviceArena a, const KernelThread& t, int32_t states, Address array,
                                                  int32_t values, Address output) {
  const uint32_t i = t.GlobalX();
  if (states <= 0 || i >= static_cast<uint32_t>(states) || t.threadX >= kRngStatesPerGroup) return;
  GPU_RNG* local = reinterpret_cast<GPU_RNG*>(t.shared) + t.threadX;
  GPU_RNG* global = a.At<GPU_RNG>(array) + i;
  GPU_RNG_CopyToLocal(local, global);
  float* out = a.At<float>(output);
  for (int64_t j = i; j < values; j += states) out[j] = GPU_RNG_Next(local);
  GPU_RNG_CopyToGlobal(global, local);
}

inline constexpr uint32_t kRngSharedBytes = kRngStatesPerGroup * static_cast<uint32_t>(sizeof(GPU_RNG));

}  // namespace ZuDevice
