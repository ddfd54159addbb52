// A stand-in for the CUDA driver library, for the tests of the device
// backend's glue on a machine without a device: one device whose memory is
// host memory, modules that know the names they are asked for, launches
// that are counted, not run. FAKE_CUDA_DEVICES (count, default 1) and
// FAKE_CUDA_TIMEOUT (1: a display watchdog) shape the device.
#include <cstdlib>
#include <cstring>

extern "C" {

using CUresult = int;
using CUdeviceptr = unsigned long long;

// Stands for the module's global variable. cuModuleGetGlobal_v2 hands out its address, a copy to
// that address changes it, and fake_cuda_arena_base reads it back.
static unsigned char* g_arenaBaseGlobal[1];
static int g_launches = 0;

// The environment is read at each call, so a test can change the device between calls. Text that
// is no number counts as 0, not as the fallback.
static int Env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

CUresult cuInit(unsigned) { return 0; }
// The comma form used throughout stores the result first and then returns 0, the driver's success
// code.
CUresult cuDeviceGetCount(int* n) { return *n = Env("FAKE_CUDA_DEVICES", 1), 0; }
CUresult cuDeviceGet(int* d, int) { return *d = 0, 0; }
CUresult cuDeviceGetName(char* name, int len, int) {
  // strncpy pads the rest with zeros, so the caller's buffer must really hold len bytes.
  std::strncpy(name, "Fake device 0", static_cast<size_t>(len));
  return 0;
}
// Attributes not named here read as 0.
CUresult cuDeviceGetAttribute(int* v, int which, int) {
  *v = which == 1 ? 1024 : which == 8 ? 49152 : which == 16 ? 20 : which == 17 ? Env("FAKE_CUDA_TIMEOUT", 0) : 0;
  return 0;
}
// The context is a non-null token that no function here dereferences.
CUresult cuDevicePrimaryCtxRetain(void** c, int) { return *c = reinterpret_cast<void*>(1), 0; }
CUresult cuDevicePrimaryCtxRelease_v2(int) { return 0; }
CUresult cuCtxSetCurrent(void*) { return 0; }
CUresult cuCtxSynchronize() { return 0; }
CUresult cuMemGetInfo_v2(size_t* freeBytes, size_t* total) { return *freeBytes = *total = 256u << 20, 0; }
CUresult cuMemAlloc_v2(CUdeviceptr* p, size_t n) {
  // Device memory is zeroed host memory, and its pointer serves as the device address, so the
  // copies below are plain host copies.
  void* m = std::calloc(1, n);
  *p = reinterpret_cast<CUdeviceptr>(m);
  // 2 is the driver's out-of-memory code.
  return m ? 0 : 2;
}
CUresult cuMemFree_v2(CUdeviceptr p) { return std::free(reinterpret_cast<void*>(p)), 0; }
CUresult cuMemAllocHost_v2(void** p, size_t n) { return (*p = std::malloc(n)) ? 0 : 2; }
CUresult cuMemFreeHost(void* p) { return std::free(p), 0; }
CUresult cuMemcpyHtoD_v2(CUdeviceptr d, const void* s, size_t n) {
  return std::memcpy(reinterpret_cast<void*>(d), s, n), 0;
}
CUresult cuMemcpyDtoH_v2(void* d, CUdeviceptr s, size_t n) { return std::memcpy(d, reinterpret_cast<void*>(s), n), 0; }
CUresult cuMemcpyDtoD_v2(CUdeviceptr d, CUdeviceptr s, size_t n) {
  // memmove, as both ranges may lie in one allocation and overlap.
  return std::memmove(reinterpret_cast<void*>(d), reinterpret_cast<void*>(s), n), 0;
}
CUresult cuMemsetD32_v2(CUdeviceptr d, unsigned v, size_t n) {
  // n counts 32-bit words, not bytes: n = 3 writes 12 bytes.
  for (size_t i = 0; i < n; ++i) std::memcpy(reinterpret_cast<unsigned char*>(d) + 4 * i, &v, 4);
  return 0;
}
// The image pointer itself becomes the module handle; a null image gives an error.
CUresult cuModuleLoadData(void** m, const void* image) { return *m = const_cast<void*>(image), image ? 0 : 200; }
CUresult cuModuleUnload(void*) { return 0; }
CUresult cuModuleGetFunction(void** f, void*, const char* name) {
  *f = const_cast<char*>(name);
  // A name that begins with NoSuch plays the missing kernel; any other is found, whatever the
  // module.
  return std::strncmp(name, "NoSuch", 6) == 0 ? 500 : 0;
}
CUresult cuModuleGetGlobal_v2(CUdeviceptr* p, size_t* size, void*, const char* name) {
  if (std::strcmp(name, "gpzuArenaBase") != 0) return 500;
  *p = reinterpret_cast<CUdeviceptr>(g_arenaBaseGlobal);
  *size = sizeof g_arenaBaseGlobal[0];
  return 0;
}
CUresult cuFuncGetAttribute(int* v, int, void*) { return *v = 1024, 0; }
CUresult cuLaunchKernel(void*, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, void*, void**,
                        void**) {
  // The counter is not reset anywhere here, so a test that needs the launches of one step must
  // compare two readings.
  return ++g_launches, 0;
}
CUresult cuGetErrorString(CUresult, const char** text) { return *text = "fake driver error", 0; }

// What the tests read back.
unsigned char* fake_cuda_arena_base() { return g_arenaBaseGlobal[0]; }
int fake_cuda_launches() { return g_launches; }
}
