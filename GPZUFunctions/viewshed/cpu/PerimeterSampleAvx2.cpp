// The perimeter sample's terrain lookup for CPUs with AVX2. The library is
// built for plain x86-64; one function a form carries the AVX2 target, and
// flatten inlines everything it calls into it, so the AVX2 code stays
// inside it: the inline functions it uses are still emitted elsewhere for
// plain x86-64, and no other caller can be linked to an AVX2 copy of one.
// Only the lookup: a copy of a whole trace takes the compiler minutes.
#include "GPZUFunctions/viewshed/cpu/TerrainSampler.h"

namespace ZuGP::Sight {

const bool kHostRunsAvx2 = [] {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GPZU_AVX2_ENTRY __attribute__((target("avx2"), flatten))
#else
#define GPZU_AVX2_ENTRY
#endif

namespace {
// The copy itself. The declared entry points keep the library's target
// (an attribute on a template's instance is not taken from its
// definition) and call this.
template <bool kDescending, class Point>
GPZU_AVX2_ENTRY bool Avx2Lookup(float x, float y, double u, double v, const RowSpan<Point>& row1,
                                const RowSpan<Point>& row2, const RowSpan<Point>& row3, IDWAccumulator<Point>& acc,
                                const GridGeometry& g, TerrainBlock& block, const PerimeterCut& cut, Vec3* T) {
  return PerimeterSurfacePointUnlessLow<kDescending>(x, y, u, v, row1, row2, row3, acc, g, block, cut, T);
}
}  // namespace

template <bool kDescending, class Point>
bool PerimeterSurfacePointUnlessLowAvx2(float x, float y, double u, double v, const RowSpan<Point>& row1,
                                        const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                        IDWAccumulator<Point>& acc, const GridGeometry& g, TerrainBlock& block,
                                        const PerimeterCut& cut, Vec3* T) {
  return Avx2Lookup<kDescending>(x, y, u, v, row1, row2, row3, acc, g, block, cut, T);
}

#define GPZU_AVX2_LOOKUP(D, P)                                                                                   \
  template bool PerimeterSurfacePointUnlessLowAvx2<D, P>(float, float, double, double, const RowSpan<P>&,      \
                                                         const RowSpan<P>&, const RowSpan<P>&,                 \
                                                         IDWAccumulator<P>&, const GridGeometry&, TerrainBlock&, \
                                                         const PerimeterCut&, Vec3*);
GPZU_AVX2_LOOKUP(false, TaggedDatumPoint<uint16_t>)
GPZU_AVX2_LOOKUP(true, TaggedDatumPoint<uint16_t>)
GPZU_AVX2_LOOKUP(false, TaggedDatumPoint<int32_t>)
GPZU_AVX2_LOOKUP(true, TaggedDatumPoint<int32_t>)
#undef GPZU_AVX2_LOOKUP

}  // namespace ZuGP::Sight
