// The viewshed's device program, built once per cell-index width
// (GPZU_CELL_INDEX_BITS 16 or 32) into a fat binary the module carries as
// a resource. Each entry is a thin wrapper over a body shared with the
// emulator.
#include "GPZUFunctions/viewshed/gpu/Kernels.h"
#include "GPZUFunctions/viewshed/gpu/PerimeterKernels.h"
#include "GPZUFunctions/viewshed/gpu/SightLineKernels.h"

#if GPZU_CELL_INDEX_BITS == 16
using IdxT = uint16_t;
#else
using IdxT = int32_t;
#endif

// The arena's base; the platform writes it when it loads the program.
__constant__ unsigned char* gpzuArenaBase;

namespace {

__device__ inline Zu::GPU::DeviceArena Arena() { return Zu::GPU::DeviceArena{gpzuArenaBase}; }

__device__ inline Zu::GPU::KernelThread Thread(unsigned char* shared) {
  return Zu::GPU::KernelThread{threadIdx.x, threadIdx.y, blockIdx.x, blockIdx.y, blockDim.x,
                               blockDim.y,  gridDim.x,   gridDim.y,  shared,     nullptr};
}

}  // namespace

using namespace ZuDevice;
using u32 = uint32_t;

extern "C" __global__ void DescribeDeviceStructs(u32 buffer) {
  DescribeDeviceStructsBody<IdxT>(Arena(), Thread(nullptr), buffer);
}

extern "C" __global__ void clRowWindow_Init(u32 image) { RowWindowInitBody<IdxT>(Arena(), Thread(nullptr), image); }

extern "C" __global__ void GPU_RNG_Generate(u32 states, u32 array, u32 values, u32 output) {
  __shared__ GPU_RNG shared[kRngStatesPerGroup];
  GPU_RNG_GenerateBody(Arena(), Thread(reinterpret_cast<unsigned char*>(shared)), static_cast<int32_t>(states), array,
                       static_cast<int32_t>(values), output);
}

extern "C" __global__ void clConstructSightLinesTask_Init(u32 state, u32 results, u32 observers) {
  TaskInitBody<SightLineTaskRecord<IdxT>, IdxT>(Arena(), Thread(nullptr), state, results, observers);
}
extern "C" __global__ void clConstructAglSightLinesTask_Init(u32 state, u32 results, u32 observers) {
  TaskInitBody<AglSightLineTaskRecord<IdxT>, IdxT>(Arena(), Thread(nullptr), state, results, observers);
}

// The steps of a sight-line task (W the kernel word, T its record).
#define GPZU_TASK_STEPS(W, T)                                                                                   \
  extern "C" __global__ void clConstruct##W##Task_ConstructForwardSightLinesForRow(u32 s, u32 w, u32 r) {      \
    ConstructBody<T, IdxT, false>(Arena(), Thread(nullptr), s, w, r);                                         \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_ConstructReverseSightLinesForRow(u32 s, u32 w, u32 r) {      \
    ConstructBody<T, IdxT, true>(Arena(), Thread(nullptr), s, w, r);                                          \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_HashSightLinesPass1(u32 s, u32 c) {                         \
    HashPass1Body<T, IdxT>(Arena(), Thread(nullptr), s, c);                                                   \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_HashSightLinesPass2(u32 s, u32 c) {                         \
    HashPass2Body<T, IdxT>(Arena(), Thread(nullptr), s, c);                                                   \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_HashSightLinesPass3(u32 s, u32 c, u32 x) {                  \
    HashPass3Body<T, IdxT>(Arena(), Thread(nullptr), s, c, x);                                                \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_TestRowWindowForward(u32 s, u32 w) {                        \
    TestBody<T, IdxT, false, false>(Arena(), Thread(nullptr), s, w, 0.0, 0, 0);                               \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_TestRowWindowReverse(u32 s, u32 w) {                        \
    TestBody<T, IdxT, true, false>(Arena(), Thread(nullptr), s, w, 0.0, 0, 0);                                \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_TestRowWindowForwardVU(u32 s, u32 w, double e, u32 n, u32 v) { \
    TestBody<T, IdxT, false, TaskKind<T>::kAgl>(Arena(), Thread(nullptr), s, w, e, n, v);                     \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_TestRowWindowReverseVU(u32 s, u32 w, double e, u32 n, u32 v) { \
    TestBody<T, IdxT, true, TaskKind<T>::kAgl>(Arena(), Thread(nullptr), s, w, e, n, v);                      \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_BeginCompressSightLines(u32 s) {                            \
    BeginCompressBody<T>(Arena(), Thread(nullptr), s);                                                        \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_CompressSightLinesPass1(u32 s, u32 x) {                     \
    CompressPass1Body<T>(Arena(), Thread(nullptr), s, x);                                                     \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_CompressSightLinesPass2(u32 s, u32 x) {                     \
    CompressPass2Body<T>(Arena(), Thread(nullptr), s, x);                                                     \
  }                                                                                                           \
  extern "C" __global__ void clConstruct##W##Task_EndCompressSightLines(u32 s) {                              \
    EndCompressBody<T>(Arena(), Thread(nullptr), s);                                                          \
  }

GPZU_TASK_STEPS(SightLines, SightLineTaskRecord<IdxT>)
GPZU_TASK_STEPS(AglSightLines, AglSightLineTaskRecord<IdxT>)

// The perimeter task (one record for both tag layouts: its agl byte picks).
#define GPZU_PERIMETER(step) clConstructPerimeterSightLinesTask_##step
using PerimeterTask = PerimeterTaskRecord<IdxT>;
extern "C" __global__ void GPZU_PERIMETER(Init)(u32 s, u32 o) { PerimeterInitBody<IdxT>(Arena(), Thread(nullptr), s, o); }
extern "C" __global__ void GPZU_PERIMETER(ConstructForwardSightLines)(u32 s) {
  PerimeterConstructBody<IdxT, false>(Arena(), Thread(nullptr), s);
}
extern "C" __global__ void GPZU_PERIMETER(ConstructReverseSightLines)(u32 s) {
  PerimeterConstructBody<IdxT, true>(Arena(), Thread(nullptr), s);
}
extern "C" __global__ void GPZU_PERIMETER(HashSightLinesPass1)(u32 s, u32 c) {
  HashPass1Body<PerimeterTask, IdxT>(Arena(), Thread(nullptr), s, c);
}
extern "C" __global__ void GPZU_PERIMETER(HashSightLinesPass2)(u32 s, u32 c) {
  HashPass2Body<PerimeterTask, IdxT>(Arena(), Thread(nullptr), s, c);
}
extern "C" __global__ void GPZU_PERIMETER(HashSightLinesPass3)(u32 s, u32 c, u32 x) {
  HashPass3Body<PerimeterTask, IdxT>(Arena(), Thread(nullptr), s, c, x);
}
extern "C" __global__ void GPZU_PERIMETER(TestRowWindowForward)(u32 s, u32 w) {
  PerimeterTestBody<IdxT, false>(Arena(), Thread(nullptr), s, w);
}
extern "C" __global__ void GPZU_PERIMETER(TestRowWindowReverse)(u32 s, u32 w) {
  PerimeterTestBody<IdxT, true>(Arena(), Thread(nullptr), s, w);
}
extern "C" __global__ void GPZU_PERIMETER(BeginCompressSightLines)(u32 s) {
  PerimeterBeginCompressBody<IdxT>(Arena(), Thread(nullptr), s);
}
extern "C" __global__ void GPZU_PERIMETER(CompressSightLinesPass1)(u32 s, u32 x) {
  CompressPass1Body<PerimeterTask>(Arena(), Thread(nullptr), s, x);
}
extern "C" __global__ void GPZU_PERIMETER(CompressSightLinesPass2)(u32 s, u32 x) {
  CompressPass2Body<PerimeterTask>(Arena(), Thread(nullptr), s, x);
}
extern "C" __global__ void GPZU_PERIMETER(EndCompressSightLines)(u32 s) {
  EndCompressBody<PerimeterTask>(Arena(), Thread(nullptr), s);
}
#undef GPZU_PERIMETER
