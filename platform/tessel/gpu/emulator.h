#pragma once
// The emulator backend: a context whose arena is host memory and whose
// programs are tables of kernel bodies that the module registers for its
// program resources. A launch runs its groups through the platform's
// executor; the threads of a group run one after another on one worker,
// or, for a body with group barriers, as fibers that switch at each
// barrier. Atomics are real, since groups run in parallel.
#include "platform/tessel/gpu/device.h"
#include "platform/tessel/gpu/gpu.h"

#include <cstddef>
#include <cstdint>

namespace Zu::GPU {

// What a body gets of its launch: the arena and the argument values
// (32-bit words in the low bits, doubles as their bits).
struct EmulatedCall {
  DeviceArena arena;
  const uint64_t* args;
  uint32_t U32(int i) const { return static_cast<uint32_t>(args[i]); }
  double F64(int i) const {
    double d;
    std::memcpy(&d, &args[i], sizeof d);
    return d;
  }
};
using EmulatedBody = void (*)(const EmulatedCall& call, KernelThread& thread);

struct EmulatedKernel {
  const char* name;
  const char* parameters;  // one letter a parameter: 'u' a 32-bit word, 'd' a double
  EmulatedBody body;
  uint32_t staticShared;  // shared bytes the body declares itself
  bool barriers;          // the body waits at group barriers
};

// The table stays valid for the process (a static table of the module).
void RegisterEmulatedProgram(uint32_t resourceType, uint32_t resourceId, const EmulatedKernel* kernels,
                             std::size_t count);

// An emulator context with an arena of the given size (at most 4 GiB; the
// pages are taken as they are touched).
ContextPtr CreateEmulatorContext(uint64_t arenaBytes);

// The arena size of the default emulator context: half the available
// physical memory, at most 4 GiB, lowered by the registry value
// "GPUEmulatorMemoryMB" when set.
uint64_t DefaultEmulatorArenaBytes();

inline constexpr uint32_t kEmulatorMaxGroupSize = 256;
inline constexpr uint32_t kEmulatorSharedLimit = 48 * 1024;

}  // namespace Zu::GPU
