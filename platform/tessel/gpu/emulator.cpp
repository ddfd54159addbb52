/*
 * Runs kernels on the CPU against an arena of ordinary memory. Programs are tables of kernel
 * functions registered under a resource type and number, and a context finds them by that pair.
 * Invoke checks the arguments and the shape, splits the launch into groups and hands them to the
 * executor or runs them itself. A group without barriers is a plain loop over its threads; one
 * with barriers gives each thread a fiber and switches between them on one worker. Exceptions from
 * a kernel body are carried back to the caller of Invoke.
 */
#include "platform/tessel/gpu/emulator.h"

#include "platform/basalt/regint.h"
#include "platform/tessel/gpu/arena.h"
#include "platform/win/sysinfo.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace Zu::GPU {

namespace {

// Points at the registered array without copying it. Programs and kernels read it later, so the
// array must stay in place for as long as they live.
struct ProgramTable {
  const EmulatedKernel* kernels = nullptr;
  std::size_t count = 0;
};

// The lock and the map are function statics, built on first use, so a static initializer in
// another source file can register a program before this file's globals exist.
std::mutex& TablesLock() {
  static std::mutex m;
  return m;
}
std::map<uint64_t, ProgramTable>& Tables() {
  static std::map<uint64_t, ProgramTable> t;
  return t;
}
uint64_t TableKey(uint32_t type, uint32_t id) { return (uint64_t{type} << 32) | id; }

// The threads of one group with barriers, as fibers on one worker.
struct FiberGroup {
  // The whole stack of one fiber, so a kernel body and everything it calls must fit in it. A group
  // of 64 threads takes 4 MiB while it runs.
  static constexpr std::size_t kStack = 64 * 1024;
  ucontext_t scheduler{};
  // Must not be resized once the contexts are set up, since the switches use the addresses of its
  // elements.
  std::vector<ucontext_t> fibers;
  std::vector<std::vector<unsigned char>> stacks;
  std::vector<uint8_t> done;
  std::vector<KernelThread> threads;
  const EmulatedCall* call = nullptr;
  EmulatedBody body = nullptr;
  uint32_t current = 0;
  std::exception_ptr failure;
};

// makecontext passes only int arguments portably, so a new fiber finds its group through this
// pointer.
thread_local FiberGroup* t_group = nullptr;

// An exception cannot unwind past the start of a fiber's stack, so the first one is kept in the
// group and rethrown later on the worker's own stack. done is set either way; without it the
// scheduler loop would resume a fiber that has ended.
void FiberEntry() {
  FiberGroup* g = t_group;
  const uint32_t i = g->current;
  try {
    g->body(*g->call, g->threads[i]);
  } catch (...) {
    if (!g->failure) g->failure = std::current_exception();
  }
  g->done[i] = 1;
  // uc_link returns to the scheduler.
}


class EmulatorContext;

// Holds the context so that the arena stays mapped while the kernel exists. k_ refers into the
// registered table, not to a copy.
class EmulatorKernel final : public IKernel {
 public:
  EmulatorKernel(std::shared_ptr<EmulatorContext> context, const EmulatedKernel& k) : context_(std::move(context)), k_(k) {}
  uint32_t MaxGroupSize() override { return kEmulatorMaxGroupSize; }
  void PrepareShape(LaunchRange* shape) override;
  void SetShape(const LaunchRange& shape) override { shape_ = shape; }
  void SetLocalMemory(uint32_t bytes) override { localBytes_ = bytes; }
  void Invoke(uint32_t count, ...) override;

 private:
  std::shared_ptr<EmulatorContext> context_;
  const EmulatedKernel& k_;
  LaunchRange shape_;
  uint32_t localBytes_ = 0;
};

class EmulatorProgram final : public IProgram {
 public:
  EmulatorProgram(std::shared_ptr<EmulatorContext> context, ProgramTable table)
      : context_(std::move(context)), table_(table) {}
  ContextPtr Context() override;
  KernelPtr Kernel(const std::string& name) override {
    for (std::size_t i = 0; i < table_.count; ++i)
      if (name == table_.kernels[i].name) return std::make_shared<EmulatorKernel>(context_, table_.kernels[i]);
    throw GpuException("no kernel " + name + " in the program", "looking up a kernel", kNoSuchKernel);
  }

 private:
  std::shared_ptr<EmulatorContext> context_;
  ProgramTable table_;
};

class EmulatorContext final : public IContext, public std::enable_shared_from_this<EmulatorContext> {
 public:
  explicit EmulatorContext(uint64_t bytes) {
    bytes_ = std::min<uint64_t>(bytes, (uint64_t{1} << 32));
    // This claims an address range; pages get memory when first touched, so a 4 GiB arena costs
    // little until it is used. Untouched pages read as zero, but a block that is handed out again
    // still holds its old bytes.
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw GpuException("the emulator's arena cannot be reserved", "creating a context", kNoDevice);
    base_ = static_cast<unsigned char*>(p);
    arena_ = std::make_shared<ArenaAllocator>(bytes_);
  }
  ~EmulatorContext() override { munmap(base_, bytes_); }

  ProgramPtr CreateProgram(HMODULE, uint32_t resourceId, uint32_t resourceType, uint32_t) override {
    std::lock_guard<std::mutex> hold(TablesLock());
    auto it = Tables().find(TableKey(resourceType, resourceId));
    if (it == Tables().end())
      throw GpuException("no emulated program for resource " + std::to_string(resourceId), "loading a program",
                         kNoSuchKernel);
    return std::make_shared<EmulatorProgram>(shared_from_this(), it->second);
  }
  void Prepare() override {}
  void* AllocateHostBlock(uint64_t bytes) override {
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw GpuException("host block refused", "allocating a host block", kHostBlockRefused);
    return p;
  }
  void FreeHostBlock(void* block) override { std::free(block); }
  void ReleaseHostBlock(void* block) override { std::free(block); }
  BufferPtr CreateBuffer(uint32_t, uint64_t bytes, uint32_t) override {
    auto at = arena_->Allocate(bytes);
    if (!at)
      throw GpuException("out of device memory for " + std::to_string(bytes) + " bytes", "creating a buffer",
                         kOutOfDeviceMemory);
    return std::make_shared<ArenaBuffer>(arena_, *at, bytes);
  }
  BufferPtr CreateFilledBuffer(uint32_t access, uint64_t bytes, uint32_t fill) override {
    BufferPtr b = CreateBuffer(access, bytes, 0);
    unsigned char* p = base_ + Offset(b);
    for (uint64_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(p + i, &fill, 4);
    return b;
  }
  void WriteBuffer(const BufferPtr& buffer, uint64_t offset, uint64_t bytes, const void* source) override {
    Check(buffer, offset, bytes, "writing a buffer");
    if (bytes) std::memcpy(base_ + Offset(buffer) + offset, source, bytes);
  }
  void ReadBuffer(const BufferPtr& buffer, uint64_t offset, uint64_t bytes, void* destination) override {
    Check(buffer, offset, bytes, "reading a buffer");
    if (bytes) std::memcpy(destination, base_ + Offset(buffer) + offset, bytes);
  }
  void CopyBuffer(const BufferPtr& destination, uint64_t destinationOffset, uint64_t sourceOffset, uint64_t bytes,
                  const BufferPtr& source) override {
    Check(destination, destinationOffset, bytes, "copying a buffer");
    Check(source, sourceOffset, bytes, "copying a buffer");
    if (bytes) std::memmove(base_ + Offset(destination) + destinationOffset, base_ + Offset(source) + sourceOffset, bytes);
  }
  uint32_t WorkScale() override { return 1; }
  uint32_t GeneratorScale() override { return 1; }
  uint32_t LocalMemoryLimit() override { return kEmulatorSharedLimit; }
  uint64_t DeviceMemoryBytes() override { return arena_->Capacity(); }
  uint32_t SetExecutionMode(uint32_t mode) override { return mode_.exchange(mode); }
  std::string DeviceDescription() override { return "GPU emulator"; }

  DeviceArena Arena() const { return {base_}; }

 private:
  uint32_t Offset(const BufferPtr& b) const {
    auto* e = dynamic_cast<ArenaBuffer*>(b.get());
    if (!e || e->Arena() != arena_.get()) throw GpuException("a buffer of another context", "using a buffer", kBadArgument);
    return e->Offset();
  }
  static void Check(const BufferPtr& b, uint64_t offset, uint64_t bytes, const char* what) {
    if (!b) throw GpuException("no buffer", what, kBadArgument);
    if (offset > b->Size() || bytes > b->Size() - offset)
      throw GpuException("transfer of " + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
                             " outside a buffer of " + std::to_string(b->Size()),
                         what, kBadArgument);
  }

  uint64_t bytes_ = 0;
  unsigned char* base_ = nullptr;
  std::shared_ptr<ArenaAllocator> arena_;
  std::atomic<uint32_t> mode_{0};
};

// Defined down here because turning the pointer into a ContextPtr needs the complete
// EmulatorContext type.
ContextPtr EmulatorProgram::Context() { return context_; }

// Fills in only the local sizes left at 0. One dimension of 1000 gets 64 and one of 10 gets 10;
// two dimensions of 100 by 3 get 16 by 3.
void EmulatorKernel::PrepareShape(LaunchRange* shape) {
  if (!shape) return;
  const uint32_t n = std::max<uint32_t>(1, shape->dimensions);
  if (shape->local[0] == 0) shape->local[0] = n == 1 ? std::min<uint32_t>(std::max<uint32_t>(shape->global[0], 1), 64) : 16;
  if (shape->local[1] == 0) shape->local[1] = n >= 2 ? std::min<uint32_t>(std::max<uint32_t>(shape->global[1], 1), 4) : 1;
  if (shape->local[2] == 0) shape->local[2] = 1;
}

void EmulatorKernel::Invoke(uint32_t count, ...) {
  // parameters has one letter per argument, 'd' for an 8-byte value and any other for 4 bytes, so
  // its length is the argument count.
  const std::size_t declared = std::strlen(k_.parameters);
  if (count != declared)
    throw GpuException(std::string(k_.name) + " takes " + std::to_string(declared) + " arguments, not " +
                           std::to_string(count),
                       "launching a kernel", kBadArgument);
  std::vector<uint64_t> args(count, 0);
  va_list list;
  va_start(list, count);
  bool bad = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t alignment = va_arg(list, uint32_t);
    const uint32_t size = va_arg(list, uint32_t);
    const void* value = va_arg(list, const void*);
    const uint32_t want = k_.parameters[i] == 'd' ? 8 : 4;
    if (size != want || alignment != want || !value) {
      // Noted rather than thrown here, so that va_end runs before the exception leaves.
      bad = true;
      continue;
    }
    std::memcpy(&args[i], value, size);
  }
  va_end(list);
  if (bad) throw GpuException(std::string(k_.name) + ": an argument of the wrong width", "launching a kernel", kBadArgument);

  LaunchRange s = shape_;
  PrepareShape(&s);
  for (int d = 0; d < 3; ++d)
    if (s.offset[d] != 0) throw GpuException("global offsets are not supported", "launching a kernel", kBadArgument);
  const uint64_t groupSize = uint64_t{s.local[0]} * s.local[1] * s.local[2];
  if (groupSize > kEmulatorMaxGroupSize || s.local[2] != 1 || s.global[2] > 1)
    throw GpuException(std::string(k_.name) + ": a group shape the emulator cannot run", "launching a kernel",
                       kBadArgument);
  const uint64_t shared = uint64_t{k_.staticShared} + localBytes_;
  if (shared > kEmulatorSharedLimit)
    throw GpuException(std::string(k_.name) + ": more shared memory than a group has", "launching a kernel",
                       kBadArgument);
  // Rounds up, so 1000 threads in groups of 64 make 16 groups, and the last one runs in full, past
  // the extent. A width of 0 gives no groups and Invoke returns without running anything; a height
  // of 0 counts as 1.
  const uint32_t gx = static_cast<uint32_t>((uint64_t{s.global[0]} + s.local[0] - 1) / s.local[0]);
  const uint32_t gy = static_cast<uint32_t>((uint64_t{std::max<uint32_t>(s.global[1], 1)} + s.local[1] - 1) / s.local[1]);
  const uint64_t groups = uint64_t{gx} * gy;
  if (groups == 0) return;
  if (groups > UINT32_MAX) throw GpuException("too many groups", "launching a kernel", kBadArgument);

  // call, args and failure are locals that runGroup reaches by reference, so no group may still be
  // running when Invoke returns.
  const EmulatedCall call{context_->Arena(), args.data()};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto runGroup = [&](uint32_t g) {
    try {
      std::vector<unsigned char> memory(shared ? shared : 1, 0);
      std::vector<KernelThread> threads;
      threads.reserve(groupSize);
      // Group numbers run along x first: in a grid 4 wide, group 6 is at x = 6 % 4 = 2 and y = 6 /
      // 4 = 1.
      for (uint32_t ty = 0; ty < s.local[1]; ++ty)
        for (uint32_t tx = 0; tx < s.local[0]; ++tx)
          threads.push_back(KernelThread{tx, ty, g % gx, g / gx, s.local[0], s.local[1], gx, gy, memory.data(), nullptr});
      // Without declared barriers, each thread runs to its end before the next one starts. A body
      // that waits at a barrier must have barriers set, because group is null here and the wait
      // would return at once.
      if (!k_.barriers) {
        for (KernelThread& t : threads) k_.body(call, t);
        return;
      }
      FiberGroup group;
      group.call = &call;
      group.body = k_.body;
      group.threads = std::move(threads);
      const std::size_t n = group.threads.size();
      group.fibers.resize(n);
      group.stacks.resize(n);
      group.done.assign(n, 0);
      for (std::size_t i = 0; i < n; ++i) {
        group.threads[i].group = &group;
        group.stacks[i].resize(FiberGroup::kStack);
        getcontext(&group.fibers[i]);
        group.fibers[i].uc_stack.ss_sp = group.stacks[i].data();
        group.fibers[i].uc_stack.ss_size = FiberGroup::kStack;
        group.fibers[i].uc_link = &group.scheduler;
        makecontext(&group.fibers[i], &FiberEntry, 0);
      }
      // The old value is put back afterwards, so the worker is not left pointing at a group that
      // no longer exists.
      FiberGroup* outer = t_group;
      t_group = &group;
      // Each pass runs every unfinished fiber up to its next barrier or its end, so no thread goes
      // past a barrier before the others have had their turn to reach it. With 3 threads and one
      // barrier, the first pass stops all three there and the second finishes them.
      for (bool left = true; left;) {
        left = false;
        for (std::size_t i = 0; i < n; ++i) {
          if (group.done[i]) continue;
          group.current = static_cast<uint32_t>(i);
          swapcontext(&group.scheduler, &group.fibers[i]);
          left = left || !group.done[i];
        }
      }
      t_group = outer;
      if (group.failure) std::rethrow_exception(group.failure);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  const auto executor = Platform::s_Executor();
  if (executor && groups > 1)
    executor->Run(static_cast<uint32_t>(groups), runGroup);
  else
    for (uint32_t g = 0; g < groups; ++g) runGroup(g);
  // A GpuException goes on unchanged, another std::exception is wrapped with the kernel's name,
  // and anything else leaves as it was thrown.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const GpuException&) {
      throw;
    } catch (const std::exception& e) {
      throw GpuException(std::string(k_.name) + ": " + e.what(), "running a kernel", kKernelFailed);
    }
  }
}

}  // namespace

// Saves the running fiber at this point and returns to the scheduler loop, which resumes it here
// on its next pass.
void EmulatorBarrier(void* group) {
  auto* g = static_cast<FiberGroup*>(group);
  if (!g) return;  // a group without barriers declared runs threads one by one
  swapcontext(&g->fibers[g->current], &g->scheduler);
}

void RegisterEmulatedProgram(uint32_t resourceType, uint32_t resourceId, const EmulatedKernel* kernels,
                             std::size_t count) {
  std::lock_guard<std::mutex> hold(TablesLock());
  Tables()[TableKey(resourceType, resourceId)] = ProgramTable{kernels, count};
}

ContextPtr CreateEmulatorContext(uint64_t arenaBytes) { return std::make_shared<EmulatorContext>(arenaBytes); }

// Takes half the available memory, at most 4 GiB. The setting can only lower this: with 6 GiB
// available the result is 3 GiB, a setting of 1024 makes it 1 GiB and one of 8192 changes nothing.
// A setting of 0 or less is ignored, and the floor of 1 MiB is applied last.
uint64_t DefaultEmulatorArenaBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  uint64_t bytes = uint64_t{1} << 32;
  if (GlobalMemoryStatusEx(&status) && status.ullAvailPhys) bytes = std::min<uint64_t>(bytes, status.ullAvailPhys / 2);
  const int32_t mb = GetRegMemoryMB(L"Software\\QUOR", L"GPUEmulatorMemoryMB", 0);
  if (mb > 0) bytes = std::min<uint64_t>(bytes, uint64_t(mb) << 20);
  return std::max<uint64_t>(bytes, uint64_t{1} << 20);
}

}  // namespace Zu::GPU
