/*
 * Lists at compile time the entry points the host can look up in the device program, together with
 * the resource ids of its two builds. The plain and above-ground-level sight-line tasks share one
 * macro for their entries, so their signatures can't drift apart, while the perimeter task and the
 * helper kernels are written out.
 */
#pragma once
// The device program's 43 kernels and their parameter lists, one letter a
// parameter ('u' a 32-bit word: a device address or a count; 'd' a
// double). Both programs (16- and 32-bit cell indexes) hold all of them.
#include <cstddef>

namespace ZuGP {

// The string's length is the number of arguments and its order is theirs: "uuduu" takes two words,
// a double and two more words, as LaunchVU passes state, window, vertical error, number count and
// numbers.
struct KernelSignature {
  const char* name;
  const char* parameters;
};

// W must be a string literal, since the name is formed by joining adjacent literals. The last
// entry has no comma, so each use supplies its own.
#define GPZU_SIGHTLINE_TASK_KERNELS(W)                                           \
  {"clConstruct" W "Task_Init", "uuu"},                                          \
  {"clConstruct" W "Task_ConstructForwardSightLinesForRow", "uuu"},              \
  {"clConstruct" W "Task_ConstructReverseSightLinesForRow", "uuu"},              \
  {"clConstruct" W "Task_HashSightLinesPass1", "uu"},                            \
  {"clConstruct" W "Task_HashSightLinesPass2", "uu"},                            \
  {"clConstruct" W "Task_HashSightLinesPass3", "uuu"},                           \
  {"clConstruct" W "Task_TestRowWindowForward", "uu"},                           \
  {"clConstruct" W "Task_TestRowWindowReverse", "uu"},                           \
  {"clConstruct" W "Task_TestRowWindowForwardVU", "uuduu"},                      \
  {"clConstruct" W "Task_TestRowWindowReverseVU", "uuduu"},                      \
  {"clConstruct" W "Task_BeginCompressSightLines", "u"},                         \
  {"clConstruct" W "Task_CompressSightLinesPass1", "uu"},                        \
  {"clConstruct" W "Task_CompressSightLinesPass2", "uu"},                        \
  {"clConstruct" W "Task_EndCompressSightLines", "u"}

// The perimeter constructions take only the state address, because they find the window image
// through a word of the task record. That task has no vertical-error tests.
inline constexpr KernelSignature kViewshedKernels[] = {
    GPZU_SIGHTLINE_TASK_KERNELS("SightLines"),
    GPZU_SIGHTLINE_TASK_KERNELS("AglSightLines"),
    {"clConstructPerimeterSightLinesTask_Init", "uu"},
    {"clConstructPerimeterSightLinesTask_ConstructForwardSightLines", "u"},
    {"clConstructPerimeterSightLinesTask_ConstructReverseSightLines", "u"},
    {"clConstructPerimeterSightLinesTask_HashSightLinesPass1", "uu"},
    {"clConstructPerimeterSightLinesTask_HashSightLinesPass2", "uu"},
    {"clConstructPerimeterSightLinesTask_HashSightLinesPass3", "uuu"},
    {"clConstructPerimeterSightLinesTask_TestRowWindowForward", "uu"},
    {"clConstructPerimeterSightLinesTask_TestRowWindowReverse", "uu"},
    {"clConstructPerimeterSightLinesTask_BeginCompressSightLines", "u"},
    {"clConstructPerimeterSightLinesTask_CompressSightLinesPass1", "uu"},
    {"clConstructPerimeterSightLinesTask_CompressSightLinesPass2", "uu"},
    {"clConstructPerimeterSightLinesTask_EndCompressSightLines", "u"},
    {"GPU_RNG_Generate", "uuuu"},
    {"clRowWindow_Init", "u"},
    {"DescribeDeviceStructs", "u"},
};
#undef GPZU_SIGHTLINE_TASK_KERNELS

inline constexpr std::size_t kViewshedKernelCount = sizeof(kViewshedKernels) / sizeof(kViewshedKernels[0]);
// Two macro uses of 14, 12 perimeter kernels and 3 others make 43; adding or dropping an entry
// stops the build until this number is changed too.
static_assert(kViewshedKernelCount == 43);

// The resources that carry the program: type, and the ids of the 16-bit
// and the 32-bit builds.
inline constexpr unsigned kGpuProgramResourceType = 412;
inline constexpr unsigned kGpuProgram16 = 3476;
inline constexpr unsigned kGpuProgram32 = 3478;

}  // namespace ZuGP
