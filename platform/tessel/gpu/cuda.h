#pragma once
// The device backend: the CUDA driver, loaded with dlopen at run time, so
// nothing links against it and a machine without it runs on the CPU.
// A context takes one arena of device memory (at most 4 GiB) and hands out
// buffers as 32-bit offsets into it; each program learns the arena's base
// through its "gpzuArenaBase" constant.
#include "platform/tessel/gpu/gpu.h"

namespace Zu::GPU {

// The first device's capability (NoDevice without a driver or a device).
Platform::CapabilityEnum CudaDriverCapability();
// A context on the first device; throws GpuException when there is none.
ContextPtr CreateCudaDriverContext();

}  // namespace Zu::GPU
