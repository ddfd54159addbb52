/*
 * Decides between the CPU and a GPU context, then loads the program for one index width.
 * ChooseDevice runs first and gives a context only for a capability of 2 or more; SetUpDevice
 * needs that context. The line budget stands apart and is plain arithmetic.
 */
#include "GPZUFunctions/viewshed/gpu/DeviceSetup.h"

#include "GPZUFunctions/viewshed/gpu/EmulatedProgram.h"
#include "GPZUFunctions/viewshed/gpu/KernelNames.h"
#include "platform/basalt/regint.h"
#include "platform/com/guid.h"

#include <algorithm>
#include <type_traits>

namespace ZuGP {

namespace {
constexpr GUID kCacheKey16 = quor::MakeGuid("{CA17B678-C467-4BDC-A2F6-ACE4F992E747}");
constexpr GUID kCacheKey32 = quor::MakeGuid("{03A2388A-E4B5-4676-BC22-9217FC1963CB}");
}  // namespace

DeviceChoice ChooseDevice() {
  DeviceChoice c;
  if (GetRegInt(L"Software\\QUOR", L"UseCPUForZU", 0) != 0) {
    c.cpuBySetting = true;
    return c;
  }
  // Registered before the capability and the context are asked for, so the emulated programs are
  // in place by then.
  RegisterViewshedEmulator();
  c.capability = Zu::GPU::Platform::s_CudaCapability();
  // Values below 2 are the CPU.
  if (c.capability < 2) {
    c.capability = 1;
    return c;
  }
  c.context = Zu::GPU::Platform::s_CreateDefaultCudaContext();
  return c;
}

template <class IdxT>
void SetUpDevice(DeviceChoice& c, HMODULE module) {
  constexpr bool kShort = std::is_same_v<IdxT, uint16_t>;
  // One key per width keeps the 16-bit and 32-bit programs apart in the cache.
  const GUID& key = kShort ? kCacheKey16 : kCacheKey32;
  c.program = Zu::GPU::Platform::s_CreateProgramFromCache(c.context, key);
  if (!c.program) {
    c.program = c.context->CreateProgram(module, kShort ? kGpuProgram16 : kGpuProgram32, kGpuProgramResourceType, 0);
    Zu::GPU::Platform::s_AddProgramToCache(key, c.program);
  }
  c.context->SetExecutionMode(2);
  QueryDeviceLayout<IdxT>(c.context, c.program);
}

uint32_t GpuSightLineBudget(uint64_t deviceBytes, uint32_t recordBytes) {
  if (recordBytes == 0) return 0;
  // 49 % without a 32-bit product: bytes / 100 * 49 plus the remainder's share.
  const uint64_t share = deviceBytes / 100 * 49 + deviceBytes % 100 * 49 / 100;
  // For 250 bytes the share is 98 + 24 = 122, so 40-byte records give 3 lines.
  return static_cast<uint32_t>(std::min<uint64_t>(share / recordBytes, UINT32_MAX));
}

template void SetUpDevice<uint16_t>(DeviceChoice&, HMODULE);
template void SetUpDevice<int32_t>(DeviceChoice&, HMODULE);

}  // namespace ZuGP
