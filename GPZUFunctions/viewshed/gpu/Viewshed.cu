// The viewshed's device program, built once per cell-index width
// (GPZU_CELL_INDEX_BITS 16 or 32) into a fat binary the module carries as
// a resource. Each entry is a thin wrapper over a body shared with the
// emulator; the entries whose bodies are not part of this program yet
// stop the launch, so a run can never take their missing effect for a
// result.
#include "GPZUFunctions/viewshed/gpu/Kernels.h"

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

#define GPZU_NOT_BUILT_U(name) \
  extern "C" __global__ void name(u32) { __trap(); }
#define GPZU_NOT_BUILT_UU(name) \
  extern "C" __global__ void name(u32, u32) { __trap(); }
#define GPZU_NOT_BUILT_UUU(name) \
  extern "C" __global__ void name(u32, u32, u32) { __trap(); }
#define GPZU_NOT_BUILT_UUDUU(name) \
  extern "C" __global__ void name(u32, u32, double, u32, u32) { __trap(); }

#define GPZU_TASK_STEPS(W)                                             \
  GPZU_NOT_BUILT_UUU(clConstruct##W##Task_ConstructForwardSightLinesForRow) \
  GPZU_NOT_BUILT_UUU(clConstruct##W##Task_ConstructReverseSightLinesForRow) \
  GPZU_NOT_BUILT_UU(clConstruct##W##Task_HashSightLinesPass1)          \
  GPZU_NOT_BUILT_UU(clConstruct##W##Task_HashSightLinesPass2)          \
  GPZU_NOT_BUILT_UUU(clConstruct##W##Task_HashSightLinesPass3)         \
  GPZU_NOT_BUILT_UU(clConstruct##W##Task_TestRowWindowForward)         \
  GPZU_NOT_BUILT_UU(clConstruct##W##Task_TestRowWindowReverse)         \
  GPZU_NOT_BUILT_UUDUU(clConstruct##W##Task_TestRowWindowForwardVU)    \
  GPZU_NOT_BUILT_UUDUU(clConstruct##W##Task_TestRowWindowReverseVU)    \
  GPZU_NOT_BUILT_U(clConstruct##W##Task_BeginCompressSightLines)       \
  GPZU_NOT_BUILT_UU(clConstruct##W##Task_CompressSightLinesPass1)      \
  GPZU_NOT_BUILT_UU(clConstruct##W##Task_CompressSightLinesPass2)      \
  GPZU_NOT_BUILT_U(clConstruct##W##Task_EndCompressSightLines)

GPZU_TASK_STEPS(SightLines)
GPZU_TASK_STEPS(AglSightLines)

GPZU_NOT_BUILT_UU(clConstructPerimeterSightLinesTask_Init)
GPZU_NOT_BUILT_U(clConstructPerimeterSightLinesTask_ConstructForwardSightLines)
GPZU_NOT_BUILT_U(clConstructPerimeterSightLinesTask_ConstructReverseSightLines)
GPZU_NOT_BUILT_UU(clConstructPerimeterSightLinesTask_HashSightLinesPass1)
GPZU_NOT_BUILT_UU(clConstructPerimeterSightLinesTask_HashSightLinesPass2)
GPZU_NOT_BUILT_UUU(clConstructPerimeterSightLinesTask_HashSightLinesPass3)
GPZU_NOT_BUILT_UU(clConstructPerimeterSightLinesTask_TestRowWindowForward)
GPZU_NOT_BUILT_UU(clConstructPerimeterSightLinesTask_TestRowWindowReverse)
GPZU_NOT_BUILT_U(clConstructPerimeterSightLinesTask_BeginCompressSightLines)
GPZU_NOT_BUILT_UU(clConstructPerimeterSightLinesTask_CompressSightLinesPass1)
GPZU_NOT_BUILT_UU(clConstructPerimeterSightLinesTask_CompressSightLinesPass2)
GPZU_NOT_BUILT_U(clConstructPerimeterSightLinesTask_EndCompressSightLines)
