/*
 * Turns typed launches into the platform's Invoke and holds the steps that tasks share. A kernel
 * keeps its last shape, so a caller sets or fits one before a launch; LaunchSingle does so itself.
 * HashPool chains three kernels over a task's pool and leaves the execution mode as it found it.
 */
#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"

#include <algorithm>
#include <cstring>

namespace ZuGP {

using Zu::GPU::BufferPtr;

namespace {
// A null buffer throws while the arguments are still being gathered, so nothing is launched.
const void* Address(const BufferPtr& b) {
  if (!b) throw Zu::GPU::GpuException("a kernel argument without a buffer", "launching a kernel", Zu::GPU::kBadArgument);
  return b->ArgumentPointer();
}
}  // namespace

// The leading number counts the argument triples that follow.
void GpuKernel::Launch3(BufferPtr a, BufferPtr b, BufferPtr c) {
  kernel->Invoke(3, argumentWidth, 4u, Address(a), argumentWidth, 4u, Address(b), argumentWidth, 4u, Address(c));
}
void GpuKernel::Launch2(BufferPtr a, BufferPtr b) {
  kernel->Invoke(2, argumentWidth, 4u, Address(a), argumentWidth, 4u, Address(b));
}
void GpuKernel::Launch1(BufferPtr a) { kernel->Invoke(1, argumentWidth, 4u, Address(a)); }
void GpuKernel::LaunchSingle(BufferPtr a) {
  kernel->SetShape(Zu::GPU::LaunchRange::Single());
  Launch1(std::move(a));
}
void GpuKernel::LaunchWithRow(BufferPtr a, BufferPtr b, uint32_t batchRow) {
  kernel->Invoke(3, argumentWidth, 4u, Address(a), argumentWidth, 4u, Address(b), 4u, 4u,
                 static_cast<const void*>(&batchRow));
}
void GpuKernel::LaunchVU(BufferPtr a, BufferPtr b, double verticalError, uint32_t count, BufferPtr c) {
  kernel->Invoke(5, argumentWidth, 4u, Address(a), argumentWidth, 4u, Address(b), 8u, 8u,
                 static_cast<const void*>(&verticalError), 4u, 4u, static_cast<const void*>(&count), argumentWidth,
                 4u, Address(c));
}
void GpuKernel::LaunchRandom(uint32_t generators, BufferPtr states, uint32_t count, BufferPtr numbers) {
  kernel->Invoke(4, 4u, 4u, static_cast<const void*>(&generators), argumentWidth, 4u, Address(states), 4u, 4u,
                 static_cast<const void*>(&count), argumentWidth, 4u, Address(numbers));
}

// PrepareShape adjusts the local copy through its pointer, so it must run before SetShape, and the
// caller's shape stays as it was.
void FitShape(GpuKernel& k, Zu::GPU::LaunchRange shape) {
  k.kernel->PrepareShape(&shape);
  k.kernel->SetShape(shape);
}

void HashPool(const Zu::GPU::ContextPtr& context, GpuKernel (&hash)[3], const BufferPtr& state, uint32_t columns,
              uint32_t localLimit, uint64_t poolOffset, uint64_t recordBytes, uint32_t live) {
  if (live == 0) return;
  const uint32_t previous = context->SetExecutionMode(1);
  // Puts the mode back on early return and on exceptions alike.
  struct Restore {
    const Zu::GPU::ContextPtr& c;
    uint32_t mode;
    ~Restore() { c->SetExecutionMode(mode); }
  } restore{context, previous};
  try {
    // One 4-byte counter per column: 20000 columns need 80000 bytes.
    if (uint64_t{4} * columns > localLimit) return;
    const uint64_t bytes = recordBytes * live;
    BufferPtr counts = context->CreateFilledBuffer(2, uint64_t{4} * columns, 0);
    BufferPtr scratch = context->CreateBuffer(2, bytes);
    Zu::GPU::LaunchRange shape = Zu::GPU::LaunchRange::Items(live);
    shape.local[0] = std::min(hash[0].kernel->MaxGroupSize(), columns);
    FitShape(hash[0], shape);
    hash[0].Launch2(state, counts);
    hash[1].kernel->SetShape(Zu::GPU::LaunchRange::Single());
    hash[1].Launch2(state, counts);
    // The unfitted shape is used again, since FitShape changed a copy.
    FitShape(hash[2], shape);
    hash[2].Launch3(state, counts, scratch);
    // The sorted records go from scratch back over the pool; a failure in an earlier step never
    // reaches this copy.
    context->CopyBuffer(state, poolOffset, 0, bytes, scratch);
  } catch (const Zu::GPU::GpuException&) {
    // The test runs on the pool as it stands.
  }
}

GpuKernel CreateKernelByName(Zu::GPU::ProgramPtr program, const std::string& name) {
  GpuKernel k;
  k.kernel = program->Kernel(name);
  // The lookup comes before the move, which gives program away.
  k.program = std::move(program);
  k.argumentWidth = 4;
  return k;
}

std::string FormatKernelName(const char* pattern, const char* word) {
  std::string name(pattern);
  const auto at = name.find("%s");
  if (at != std::string::npos) name.replace(at, 2, word);
  return name;
}

}  // namespace ZuGP
