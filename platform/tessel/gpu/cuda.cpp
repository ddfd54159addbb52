/*
 * Loads the CUDA driver at run time and runs kernels on the first device through it. The entry
 * points are bound once into a table shared by the whole process, which is usable only after the
 * capability check has found it ready. A context reserves one block of device memory and places
 * buffers inside it, a program is a module loaded from a resource, and a kernel is a function of
 * that module. Kernels hold their program and programs their context. The driver keeps its current
 * context per thread, so it is set before launches and copies.
 */
#include "platform/tessel/gpu/cuda.h"

#include "platform/tessel/gpu/arena.h"
#include "platform/win/module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

namespace Zu::GPU {

namespace {

// The few driver entry points used, declared from their documented
// signatures; handles are opaque.
using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
using CUcontext = void*;
using CUmodule = void*;
using CUfunction = void*;
using CUstream = void*;
// Numbers from the driver's own attribute enums. They travel as plain int, so the compiler cannot
// notice a wrong one.
constexpr int kAttrMaxThreadsPerBlock = 1;
constexpr int kAttrMaxSharedPerBlock = 8;
constexpr int kAttrMultiprocessors = 16;
constexpr int kAttrKernelTimeout = 17;
constexpr int kFuncAttrMaxThreads = 0;

struct Driver {
  void* library = nullptr;
  CUresult (*cuInit)(unsigned) = nullptr;
  CUresult (*cuDeviceGetCount)(int*) = nullptr;
  CUresult (*cuDeviceGet)(CUdevice*, int) = nullptr;
  CUresult (*cuDeviceGetName)(char*, int, CUdevice) = nullptr;
  CUresult (*cuDeviceGetAttribute)(int*, int, CUdevice) = nullptr;
  CUresult (*cuDevicePrimaryCtxRetain)(CUcontext*, CUdevice) = nullptr;
  CUresult (*cuDevicePrimaryCtxRelease)(CUdevice) = nullptr;
  CUresult (*cuCtxSetCurrent)(CUcontext) = nullptr;
  CUresult (*cuCtxSynchronize)() = nullptr;
  CUresult (*cuMemGetInfo)(size_t*, size_t*) = nullptr;
  CUresult (*cuMemAlloc)(CUdeviceptr*, size_t) = nullptr;
  CUresult (*cuMemFree)(CUdeviceptr) = nullptr;
  CUresult (*cuMemAllocHost)(void**, size_t) = nullptr;
  CUresult (*cuMemFreeHost)(void*) = nullptr;
  CUresult (*cuMemcpyHtoD)(CUdeviceptr, const void*, size_t) = nullptr;
  CUresult (*cuMemcpyDtoH)(void*, CUdeviceptr, size_t) = nullptr;
  CUresult (*cuMemcpyDtoD)(CUdeviceptr, CUdeviceptr, size_t) = nullptr;
  CUresult (*cuMemsetD32)(CUdeviceptr, unsigned, size_t) = nullptr;
  CUresult (*cuModuleLoadData)(CUmodule*, const void*) = nullptr;
  CUresult (*cuModuleUnload)(CUmodule) = nullptr;
  CUresult (*cuModuleGetFunction)(CUfunction*, CUmodule, const char*) = nullptr;
  CUresult (*cuModuleGetGlobal)(CUdeviceptr*, size_t*, CUmodule, const char*) = nullptr;
  CUresult (*cuFuncGetAttribute)(int*, int, CUfunction) = nullptr;
  CUresult (*cuLaunchKernel)(CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                             CUstream, void**, void**) = nullptr;
  CUresult (*cuGetErrorString)(CUresult, const char**) = nullptr;
  // True only once the library is open, each name is bound and cuInit has returned 0. While it is
  // false, the pointers above may be null.
  bool ready = false;
};

// Casts the symbol to whatever signature the field has. dlsym knows only the name, so a field
// declared with the wrong parameters would bind without complaint. A missing symbol gives false
// and leaves f null.
template <class F>
bool Bind(void* lib, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

// Filled on the first call; call_once makes other threads wait for the result. A failed load is
// remembered and not tried again.
Driver& TheDriver() {
  static Driver d;
  static std::once_flag once;
  std::call_once(once, [] {
    d.library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!d.library) return;
    // The chain stops at the first missing name and leaves the later pointers null. The _v2
    // suffixes are part of the driver's binary interface: its header maps the plain memory calls
    // to them, while the unsuffixed memory symbols take older, narrower types.
    bool ok = Bind(d.library, d.cuInit, "cuInit") && Bind(d.library, d.cuDeviceGetCount, "cuDeviceGetCount") &&
              Bind(d.library, d.cuDeviceGet, "cuDeviceGet") && Bind(d.library, d.cuDeviceGetName, "cuDeviceGetName") &&
              Bind(d.library, d.cuDeviceGetAttribute, "cuDeviceGetAttribute") &&
              Bind(d.library, d.cuDevicePrimaryCtxRetain, "cuDevicePrimaryCtxRetain") &&
              Bind(d.library, d.cuDevicePrimaryCtxRelease, "cuDevicePrimaryCtxRelease_v2") &&
              Bind(d.library, d.cuCtxSetCurrent, "cuCtxSetCurrent") &&
              Bind(d.library, d.cuCtxSynchronize, "cuCtxSynchronize") &&
              Bind(d.library, d.cuMemGetInfo, "cuMemGetInfo_v2") && Bind(d.library, d.cuMemAlloc, "cuMemAlloc_v2") &&
              Bind(d.library, d.cuMemFree, "cuMemFree_v2") && Bind(d.library, d.cuMemAllocHost, "cuMemAllocHost_v2") &&
              Bind(d.library, d.cuMemFreeHost, "cuMemFreeHost") &&
              Bind(d.library, d.cuMemcpyHtoD, "cuMemcpyHtoD_v2") && Bind(d.library, d.cuMemcpyDtoH, "cuMemcpyDtoH_v2") &&
              Bind(d.library, d.cuMemcpyDtoD, "cuMemcpyDtoD_v2") && Bind(d.library, d.cuMemsetD32, "cuMemsetD32_v2") &&
              Bind(d.library, d.cuModuleLoadData, "cuModuleLoadData") &&
              Bind(d.library, d.cuModuleUnload, "cuModuleUnload") &&
              Bind(d.library, d.cuModuleGetFunction, "cuModuleGetFunction") &&
              Bind(d.library, d.cuModuleGetGlobal, "cuModuleGetGlobal_v2") &&
              Bind(d.library, d.cuFuncGetAttribute, "cuFuncGetAttribute") &&
              Bind(d.library, d.cuLaunchKernel, "cuLaunchKernel") &&
              Bind(d.library, d.cuGetErrorString, "cuGetErrorString");
    d.ready = ok && d.cuInit(0) == 0;
  });
  return d;
}

// Result 2 is the driver's out-of-memory code and gets an error kind of its own, so a caller can
// tell it from other failures. The fixed text serves when the driver has none or cuGetErrorString
// was not bound.
[[noreturn]] void Fail(CUresult r, const char* what) {
  const char* text = nullptr;
  if (TheDriver().cuGetErrorString) TheDriver().cuGetErrorString(r, &text);
  throw GpuException(text ? text : "CUDA driver error", what, r == 2 ? kOutOfDeviceMemory : kKernelFailed);
}
void Check(CUresult r, const char* what) {
  if (r != 0) Fail(r, what);
}


class CudaContext;

// Holds the shape and shared memory size for the next Invoke; both stay in force until set again.
// The shared program keeps the module loaded, because f_ is valid only as long as its module is.
class CudaKernel final : public IKernel {
 public:
  CudaKernel(std::shared_ptr<IProgram> program, CUcontext context, CUfunction f, std::string name)
      : program_(std::move(program)), context_(context), f_(f), name_(std::move(name)) {}
  uint32_t MaxGroupSize() override {
    TheDriver().cuCtxSetCurrent(context_);
    int n = 0;
    Check(TheDriver().cuFuncGetAttribute(&n, kFuncAttrMaxThreads, f_), "asking a kernel's group size");
    return static_cast<uint32_t>(std::max(n, 1));
  }
  // Fills in only the local sizes left at 0. For a kernel that allows 1024 threads, one dimension
  // gives 128 and two give 16 by 8; with a limit of 64 these become 64 and 16 by 4.
  void PrepareShape(LaunchRange* shape) override {
    if (!shape) return;
    const uint32_t most = MaxGroupSize();
    if (shape->local[0] == 0) shape->local[0] = shape->dimensions >= 2 ? 16 : std::min<uint32_t>(most, 128);
    if (shape->local[1] == 0) shape->local[1] = shape->dimensions >= 2 ? std::max<uint32_t>(1, std::min<uint32_t>(most / 16, 8)) : 1;
    if (shape->local[2] == 0) shape->local[2] = 1;
  }
  void SetShape(const LaunchRange& shape) override { shape_ = shape; }
  void SetLocalMemory(uint32_t bytes) override { shared_ = bytes; }
  void Invoke(uint32_t count, ...) override {
    // Both vectors get their full size up front, as params holds pointers into values that a
    // reallocation would break.
    std::vector<uint64_t> values(count);
    std::vector<void*> params(count);
    va_list list;
    va_start(list, count);
    for (uint32_t i = 0; i < count; ++i) {
      // Each argument arrives as three variadic values: alignment, size and a pointer to the data.
      // Only 4- and 8-byte values aligned to their size are accepted.
      const uint32_t alignment = va_arg(list, uint32_t);
      const uint32_t size = va_arg(list, uint32_t);
      const void* value = va_arg(list, const void*);
      if ((size != 4 && size != 8) || alignment != size || !value) {
        va_end(list);
        throw GpuException(name_ + ": an argument of the wrong width", "launching a kernel", kBadArgument);
      }
      std::memcpy(&values[i], value, size);
      params[i] = &values[i];
    }
    va_end(list);
    TheDriver().cuCtxSetCurrent(context_);
    LaunchRange s = shape_;
    PrepareShape(&s);
    // Rounds up to whole blocks: 1000 threads in blocks of 128 give 1127 / 128 = 8, so the last
    // block also runs threads beyond the extent. An extent of 0 counts as 1, and the 64-bit sum
    // keeps extents near 2^32 from wrapping.
    auto blocks = [](uint32_t g, uint32_t l) { return static_cast<unsigned>((uint64_t{std::max(g, 1u)} + l - 1) / l); };
    // The null stream is the default one. The launch is only queued, so Invoke may return before
    // the kernel has finished; Prepare waits for it.
    Check(TheDriver().cuLaunchKernel(f_, blocks(s.global[0], s.local[0]), blocks(s.global[1], s.local[1]),
                                     blocks(s.global[2], s.local[2]), s.local[0], s.local[1], s.local[2], shared_,
                                     nullptr, params.data(), nullptr),
          "launching a kernel");
  }

 private:
  std::shared_ptr<IProgram> program_;
  CUcontext context_;  // the launching thread's current context
  CUfunction f_;
  std::string name_;
  LaunchRange shape_;
  uint32_t shared_ = 0;
};

// Owns the module. The destructor body runs before context_ is released, so the context still
// exists when the module is unloaded.
class CudaProgram final : public IProgram, public std::enable_shared_from_this<CudaProgram> {
 public:
  CudaProgram(ContextPtr context, CUcontext cu, CUmodule module)
      : context_(std::move(context)), cu_(cu), module_(module) {}
  ~CudaProgram() override { TheDriver().cuModuleUnload(module_); }
  ContextPtr Context() override { return context_; }
  KernelPtr Kernel(const std::string& name) override {
    CUfunction f = nullptr;
    TheDriver().cuCtxSetCurrent(cu_);
    if (TheDriver().cuModuleGetFunction(&f, module_, name.c_str()) != 0 || !f)
      throw GpuException("no kernel " + name + " in the program", "looking up a kernel", kNoSuchKernel);
    return std::make_shared<CudaKernel>(shared_from_this(), cu_, f, name);
  }

 private:
  ContextPtr context_;
  CUcontext cu_;
  CUmodule module_;
};

// Must be owned by a shared_ptr, as CreateProgram uses shared_from_this. Programs share the
// context itself, but buffers share only arena_, so a buffer released after the context still
// gives its block back without touching the driver.
class CudaContext final : public IContext, public std::enable_shared_from_this<CudaContext> {
 public:
  CudaContext() {
    Driver& d = TheDriver();
    Check(d.cuDeviceGet(&device_, 0), "opening the device");
    // The primary context is one per device and process and counts its users, so the destructor
    // releases it rather than destroying it.
    Check(d.cuDevicePrimaryCtxRetain(&context_, device_), "creating a context");
    Check(d.cuCtxSetCurrent(context_), "creating a context");
    // The arena starts at nine tenths of the free memory, cut to just under 4 GiB, and each
    // refusal lowers the request by a quarter: 2 GiB, 1.5 GiB, 1.125 GiB. Requests below 64 MiB
    // are not made, and base_ then stays 0.
    size_t freeBytes = 0, total = 0;
    Check(d.cuMemGetInfo(&freeBytes, &total), "asking the device memory");
    // Leave room for the driver's own needs; an arena has 32-bit offsets.
    uint64_t want = std::min<uint64_t>(uint64_t(freeBytes) / 10 * 9, (uint64_t{1} << 32) - ArenaAllocator::kAlignment);
    while (want >= (uint64_t{64} << 20) && d.cuMemAlloc(&base_, want) != 0) want = want / 4 * 3;
    if (!base_) throw GpuException("no device memory for the arena", "creating a context", kOutOfDeviceMemory);
    arena_ = std::make_shared<ArenaAllocator>(want);
    char name[256] = {};
    d.cuDeviceGetName(name, sizeof name - 1, device_);
    description_ = name;
  }
  ~CudaContext() override {
    TheDriver().cuMemFree(base_);
    TheDriver().cuDevicePrimaryCtxRelease(device_);
  }

  // Loads the device code from a resource of the given module and writes base_ into its constant
  // before a kernel can be looked up. A program without that constant, or with one of another
  // size, is unloaded and refused, since its offsets would have no base.
  ProgramPtr CreateProgram(HMODULE module, uint32_t resourceId, uint32_t resourceType, uint32_t) override {
    HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(resourceType));
    const void* image = r ? LockResource(LoadResource(module, r)) : nullptr;
    if (!image)
      throw GpuException("the module carries no device program " + std::to_string(resourceId), "loading a program",
                         kNoSuchKernel);
    Current();
    CUmodule m = nullptr;
    Check(TheDriver().cuModuleLoadData(&m, image), "loading a program");
    CUdeviceptr global = 0;
    size_t size = 0;
    if (TheDriver().cuModuleGetGlobal(&global, &size, m, "gpzuArenaBase") != 0 || size != sizeof base_) {
      TheDriver().cuModuleUnload(m);
      throw GpuException("the device program has no arena base", "loading a program", kNoSuchKernel);
    }
    Check(TheDriver().cuMemcpyHtoD(global, &base_, sizeof base_), "loading a program");
    return std::make_shared<CudaProgram>(shared_from_this(), context_, m);
  }
  void Prepare() override {
    Current();
    Check(TheDriver().cuCtxSynchronize(), "waiting for the device");
  }
  void* AllocateHostBlock(uint64_t bytes) override {
    Current();
    void* p = nullptr;
    if (TheDriver().cuMemAllocHost(&p, bytes) != 0 || !p)
      throw GpuException("page-locked host block refused", "allocating a host block", kHostBlockRefused);
    return p;
  }
  void FreeHostBlock(void* block) override {
    if (block) TheDriver().cuMemFreeHost(block);
  }
  void ReleaseHostBlock(void* block) override { FreeHostBlock(block); }
  // Takes a block from the arena without calling the driver. The contents are whatever was there
  // before, and the first and last parameters have no effect here.
  BufferPtr CreateBuffer(uint32_t, uint64_t bytes, uint32_t) override {
    auto at = arena_->Allocate(bytes);
    if (!at) throw GpuException("out of device memory", "creating a buffer", kOutOfDeviceMemory);
    return std::make_shared<ArenaBuffer>(arena_, *at, bytes);
  }
  // Fills whole 32-bit words, so of 10 bytes the first 8 are set and the last 2 keep their old
  // content.
  BufferPtr CreateFilledBuffer(uint32_t access, uint64_t bytes, uint32_t fill) override {
    BufferPtr b = CreateBuffer(access, bytes, 0);
    Current();
    Check(TheDriver().cuMemsetD32(Address(b, 0, bytes), fill, bytes / 4), "filling a buffer");
    return b;
  }
  void WriteBuffer(const BufferPtr& b, uint64_t offset, uint64_t bytes, const void* source) override {
    Current();
    if (bytes) Check(TheDriver().cuMemcpyHtoD(Address(b, offset, bytes), source, bytes), "writing a buffer");
  }
  void ReadBuffer(const BufferPtr& b, uint64_t offset, uint64_t bytes, void* destination) override {
    Current();
    if (bytes) Check(TheDriver().cuMemcpyDtoH(destination, Address(b, offset, bytes), bytes), "reading a buffer");
  }
  void CopyBuffer(const BufferPtr& dst, uint64_t dstOffset, uint64_t srcOffset, uint64_t bytes,
                  const BufferPtr& src) override {
    Current();
    if (bytes)
      Check(TheDriver().cuMemcpyDtoD(Address(dst, dstOffset, bytes), Address(src, srcOffset, bytes), bytes),
            "copying a buffer");
  }
  uint32_t WorkScale() override { return std::max(1, Attribute(kAttrMultiprocessors)); }
  uint32_t GeneratorScale() override { return WorkScale() * 16; }
  uint32_t LocalMemoryLimit() override { return static_cast<uint32_t>(std::max(0, Attribute(kAttrMaxSharedPerBlock))); }
  uint64_t DeviceMemoryBytes() override { return arena_->Capacity(); }
  uint32_t SetExecutionMode(uint32_t mode) override {
    const uint32_t previous = mode_;
    mode_ = mode;
    return previous;
  }
  std::string DeviceDescription() override { return description_; }

 private:
  void Current() { TheDriver().cuCtxSetCurrent(context_); }
  // A failed query leaves v at 0, which is why the callers clamp the result.
  int Attribute(int which) {
    int v = 0;
    TheDriver().cuDeviceGetAttribute(&v, which, device_);
    return v;
  }
  // Both backends hand out ArenaBuffer, so the type alone proves nothing and the arena must match
  // as well. Comparing bytes with what remains avoids a sum that could wrap: with size 100 and
  // offset 96, 8 bytes are refused because only 4 remain.
  CUdeviceptr Address(const BufferPtr& b, uint64_t offset, uint64_t bytes) {
    auto* c = dynamic_cast<ArenaBuffer*>(b.get());
    if (!c || c->Arena() != arena_.get()) throw GpuException("a buffer of another context", "using a buffer", kBadArgument);
    if (offset > c->Size() || bytes > c->Size() - offset)
      throw GpuException("transfer outside a buffer", "using a buffer", kBadArgument);
    return base_ + c->Offset() + offset;
  }

  CUdevice device_ = 0;
  CUcontext context_ = nullptr;
  CUdeviceptr base_ = 0;
  std::shared_ptr<ArenaAllocator> arena_;
  std::string description_;
  uint32_t mode_ = 0;
};

}  // namespace

// Looks only at the first device. Both attributes start at 0, so a failed thread query ends as
// NoDevice, while a failed timeout query counts as no limit. LimitedDevice means the driver
// reports a run time limit on kernels.
Platform::CapabilityEnum CudaDriverCapability() {
  Driver& d = TheDriver();
  if (!d.ready) return Platform::NoDevice;
  int count = 0;
  if (d.cuDeviceGetCount(&count) != 0 || count < 1) return Platform::NoDevice;
  CUdevice device = 0;
  if (d.cuDeviceGet(&device, 0) != 0) return Platform::NoDevice;
  int timeout = 0, threads = 0;
  d.cuDeviceGetAttribute(&timeout, kAttrKernelTimeout, device);
  d.cuDeviceGetAttribute(&threads, kAttrMaxThreadsPerBlock, device);
  if (threads < 256) return Platform::NoDevice;
  return timeout ? Platform::LimitedDevice : Platform::FullDevice;
}

ContextPtr CreateCudaDriverContext() {
  // Checked first because the constructor calls through the driver table without testing its
  // pointers.
  if (CudaDriverCapability() == Platform::NoDevice)
    throw GpuException("no usable CUDA device", "creating a context", kNoDevice);
  return std::make_shared<CudaContext>();
}

}  // namespace Zu::GPU
