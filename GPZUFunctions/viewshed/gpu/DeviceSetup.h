#pragma once
// The viewshed operator's device choice and GPU set-up: "UseCPUForZU" off
// and a capable device (or the emulator, by "UseGPUEmulator") give a
// context, the program of the width (from the process's cache, else from
// the module's resource) in execution mode 2, and the layouts the program
// reports. Platform exceptions pass.
#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"
#include "platform/tessel/gpu/gpu.h"
#include "platform/win/types.h"

#include <cstdint>

namespace ZuGP {

struct DeviceChoice {
  int32_t capability = 1;  // 1: the CPU
  bool cpuBySetting = false;  // the CPU because "UseCPUForZU" asks for it, not for want of a device
  Zu::GPU::ContextPtr context;
  Zu::GPU::ProgramPtr program;
};

// Steps up to the program: the capability, and a context for 2 or more.
DeviceChoice ChooseDevice();
// Loads the program of the width into the choice and reads its layouts.
template <class IdxT>
void SetUpDevice(DeviceChoice& choice, HMODULE module);

// The sight lines the device's memory holds for a batch: 49 % of it over
// the record size, worked out in 64 bits and held at the 32-bit limit.
uint32_t GpuSightLineBudget(uint64_t deviceBytes, uint32_t recordBytes);

extern template void SetUpDevice<uint16_t>(DeviceChoice&, HMODULE);
extern template void SetUpDevice<int32_t>(DeviceChoice&, HMODULE);

}  // namespace ZuGP
