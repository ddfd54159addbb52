#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"

#include <cstring>

namespace ZuGP {

using Zu::GPU::BufferPtr;

namespace {
const void* Address(const BufferPtr& b) {
  if (!b) throw Zu::GPU::GpuException("a kernel argument without a buffer", "launching a kernel", Zu::GPU::kBadArgument);
  return b->ArgumentPointer();
}
}  // namespace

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

GpuKernel CreateKernelByName(Zu::GPU::ProgramPtr program, const std::string& name) {
  GpuKernel k;
  k.kernel = program->Kernel(name);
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
