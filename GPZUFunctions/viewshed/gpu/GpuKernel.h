#pragma once
// A kernel taken by name from a loaded device program, with the program
// that owns it, and the launches the passes make with it. A kernel runs
// with the shape last given to it; buffers travel as (4, 4, the address of
// their device address), 32-bit values as (4, 4, address), doubles as
// (8, 8, address).
#include "platform/tessel/gpu/gpu.h"

#include <cstdint>
#include <string>

namespace ZuGP {

struct GpuKernel {
  Zu::GPU::ProgramPtr program;
  Zu::GPU::KernelPtr kernel;
  uint32_t argumentWidth = 4;

  void Launch3(Zu::GPU::BufferPtr a, Zu::GPU::BufferPtr b, Zu::GPU::BufferPtr c);
  void Launch2(Zu::GPU::BufferPtr a, Zu::GPU::BufferPtr b);
  void Launch1(Zu::GPU::BufferPtr a);
  // Sets the one-item shape first.
  void LaunchSingle(Zu::GPU::BufferPtr a);
  void LaunchWithRow(Zu::GPU::BufferPtr a, Zu::GPU::BufferPtr b, uint32_t batchRow);
  void LaunchVU(Zu::GPU::BufferPtr a, Zu::GPU::BufferPtr b, double verticalError, uint32_t count,
                Zu::GPU::BufferPtr c);
  void LaunchRandom(uint32_t generators, Zu::GPU::BufferPtr states, uint32_t count, Zu::GPU::BufferPtr numbers);
};

// Fits the shape to the kernel and makes it the kernel's.
void FitShape(GpuKernel& k, Zu::GPU::LaunchRange shape);

// Reorders a task's `live` pool records (of `recordBytes`, from
// `poolOffset` of the state buffer) by column with the task's three hash
// kernels, in execution mode 1. Skipped when the column counters need more
// local memory than `localLimit`; a platform failure leaves the pool as it
// stands.
void HashPool(const Zu::GPU::ContextPtr& context, GpuKernel (&hash)[3], const Zu::GPU::BufferPtr& state,
              uint32_t columns, uint32_t localLimit, uint64_t poolOffset, uint64_t recordBytes, uint32_t live);

// The program's kernel of that name; a missing name throws the platform's
// exception.
GpuKernel CreateKernelByName(Zu::GPU::ProgramPtr program, const std::string& name);

// The sight-line word of a task's kernel names.
inline constexpr const char* kSightLinesWord = "SightLines";
inline constexpr const char* kAglSightLinesWord = "AglSightLines";
// The pattern (one "%s") with the word in place of "%s".
std::string FormatKernelName(const char* pattern, const char* word);

}  // namespace ZuGP
