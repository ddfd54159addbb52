#pragma once
// The GPU platform of the raster-operator engine: contexts, programs,
// kernels and device buffers behind small interfaces, with two backends.
// The device backend drives the CUDA driver, loaded at run time; the
// emulator runs the same kernel bodies on the host. Every device address a
// kernel sees is a 32-bit offset into its context's arena (offset 0 is
// never a buffer), so device records keep 32-bit address fields on any
// device. Work on one context runs in call order; a read returns once all
// earlier work is done, a write once its source is taken.
#include "platform/com/guid.h"
#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Zu::GPU {

// A platform failure: a message, a second text (what was being done) and
// a code. Code 2 from AllocateHostBlock: the host block was refused.
class GpuException {
 public:
  GpuException(std::string message, std::string detail, int32_t code)
      : message_(std::move(message)), detail_(std::move(detail)), code_(code) {}
  const std::string& Message() const { return message_; }
  const std::string& Detail() const { return detail_; }
  int32_t Code() const { return code_; }

 private:
  std::string message_, detail_;
  int32_t code_;
};

inline constexpr int32_t kHostBlockRefused = 2;
inline constexpr int32_t kBadArgument = 3;
inline constexpr int32_t kNoSuchKernel = 4;
inline constexpr int32_t kOutOfDeviceMemory = 5;
inline constexpr int32_t kKernelFailed = 6;
inline constexpr int32_t kNoDevice = 7;

// A launch shape. Local size 0 leaves that size to the platform.
struct LaunchRange {
  uint32_t dimensions = 1;
  uint32_t offset[3] = {0, 0, 0};
  uint32_t global[3] = {1, 1, 1};
  uint32_t local[3] = {1, 1, 1};

  static LaunchRange Single() { return {}; }
  static LaunchRange Items(uint32_t n) {
    LaunchRange r;
    r.global[0] = n;
    r.local[0] = r.local[1] = r.local[2] = 0;
    return r;
  }
};

class IBuffer;
class IContext;
class IProgram;
class IKernel;
using BufferPtr = std::shared_ptr<IBuffer>;
using ContextPtr = std::shared_ptr<IContext>;
using ProgramPtr = std::shared_ptr<IProgram>;
using KernelPtr = std::shared_ptr<IKernel>;

class IBuffer {
 public:
  virtual ~IBuffer() = default;
  // Where the buffer's 32-bit device address lies: the value a kernel
  // argument passes for it.
  virtual const uint32_t* ArgumentPointer() const = 0;
  virtual uint64_t Size() const = 0;
};

class IKernel {
 public:
  virtual ~IKernel() = default;
  virtual uint32_t MaxGroupSize() = 0;
  // Fills the local sizes left 0 with ones that suit the kernel.
  virtual void PrepareShape(LaunchRange* shape) = 0;
  virtual void SetShape(const LaunchRange& shape) = 0;
  // Dynamic shared memory per group, for the following launches.
  virtual void SetLocalMemory(uint32_t bytes) = 0;
  // count arguments, each as (uint32_t alignment, uint32_t size, const
  // void* value), in parameter order; launches with the last shape. A
  // count or width the kernel does not declare throws.
  virtual void Invoke(uint32_t count, ...) = 0;
};

class IProgram {
 public:
  virtual ~IProgram() = default;
  virtual ContextPtr Context() = 0;
  // Throws GpuException (kNoSuchKernel) for a name the program lacks.
  virtual KernelPtr Kernel(const std::string& name) = 0;
};

class IContext {
 public:
  virtual ~IContext() = default;
  // The program carried as a module resource (type, id); reserved is 0.
  virtual ProgramPtr CreateProgram(HMODULE module, uint32_t resourceId, uint32_t resourceType, uint32_t reserved) = 0;
  // Called as a pass starts: a point to settle what earlier passes left.
  virtual void Prepare() = 0;
  virtual void* AllocateHostBlock(uint64_t bytes) = 0;
  virtual void FreeHostBlock(void* block) = 0;
  virtual void ReleaseHostBlock(void* block) = 0;
  // access 0, 1 or 2 (read-write, write-only, read-only for kernels).
  virtual BufferPtr CreateBuffer(uint32_t access, uint64_t bytes, uint32_t reserved) = 0;
  BufferPtr CreateBuffer(uint32_t access, uint64_t bytes) { return CreateBuffer(access, bytes, 0); }
  // A buffer whose every 32-bit word holds fill.
  virtual BufferPtr CreateFilledBuffer(uint32_t access, uint64_t bytes, uint32_t fill) = 0;
  virtual void WriteBuffer(const BufferPtr& buffer, uint64_t offset, uint64_t bytes, const void* source) = 0;
  virtual void ReadBuffer(const BufferPtr& buffer, uint64_t offset, uint64_t bytes, void* destination) = 0;
  virtual void CopyBuffer(const BufferPtr& destination, uint64_t destinationOffset, uint64_t sourceOffset,
                          uint64_t bytes, const BufferPtr& source) = 0;
  // Scales of the device's parallel width; at least 1.
  virtual uint32_t WorkScale() = 0;
  virtual uint32_t GeneratorScale() = 0;
  virtual uint32_t LocalMemoryLimit() = 0;
  // The memory the arena can hand out, bytes.
  virtual uint64_t DeviceMemoryBytes() = 0;
  virtual uint32_t SetExecutionMode(uint32_t mode) = 0;
  // Names the device; the same device gives the same text in every process.
  virtual std::string DeviceDescription() = 0;
};

// Implemented by objects that write themselves into a device image.
class IStager {
 public:
  virtual uint32_t GetStagedSize(ContextPtr context) = 0;
  virtual void Stage(ContextPtr context, void* destination, uint32_t& size) = 0;
  virtual void Unstage(ContextPtr context, void* source, uint32_t& size) = 0;

 protected:
  ~IStager() = default;
};

// Implemented by objects that upload themselves as one device buffer.
class IMarshaller {
 public:
  virtual BufferPtr Marshal(ContextPtr context) = 0;
  virtual void Unmarshal(ContextPtr context, BufferPtr buffer) = 0;

 protected:
  ~IMarshaller() = default;
};

// Runs n independent work items, possibly in parallel, and returns when
// all have ended. The emulator runs a launch's groups through it, so the
// module hands it its own worker pool.
class IExecutor {
 public:
  virtual ~IExecutor() = default;
  virtual void Run(uint32_t n, const std::function<void(uint32_t item)>& work) = 0;
};

class Platform {
 public:
  enum CapabilityEnum : int32_t {
    NoDevice = 1,       // the CPU runs everything
    LimitedDevice = 2,  // usable, but the display's watchdog may end long kernels
    FullDevice = 3,
  };
  // With the registry value "UseGPUEmulator" (HKCU\Software\QUOR) non-zero
  // the emulator stands for the device (FullDevice); otherwise the first
  // CUDA device, or NoDevice when the driver or a device is missing.
  static CapabilityEnum s_CudaCapability();
  // Throws GpuException (kNoDevice) when the capability is NoDevice.
  static ContextPtr s_CreateDefaultCudaContext();
  // Programs live for the process, one per key.
  static ProgramPtr s_CreateProgramFromCache(const ContextPtr& context, const GUID& key);
  static void s_AddProgramToCache(const GUID& key, ProgramPtr program);
  // The pool the emulator runs groups on; null runs them on the caller.
  static void s_SetExecutor(std::shared_ptr<IExecutor> executor);
  static std::shared_ptr<IExecutor> s_Executor();
  // Forgets the default context and the cached programs (tests switching
  // backends).
  static void s_Reset();
};

}  // namespace Zu::GPU
