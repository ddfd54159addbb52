// BandStatistics::Add and HistogramCounter::Add on 256-bit vectors, chosen
// when the processor runs them: lane j of a vector is the plain loop's sum
// j, each step the same operations on the same cells in the same order, so
// the results keep their bits.
#include "platform/host/data/band_statistics.h"

#include <immintrin.h>

#include <bit>

namespace quor::data {

namespace {

// The processor is asked once, at the first call, and later calls read the stored answer. Both
// AddOnVectors methods must ask here before they call a QUOR_VECTORS function, since those
// instructions would stop the program on a processor without AVX2.
bool HasVectors() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

// Allows AVX2 in the marked functions alone, so the rest of the file still runs on processors
// without it. The helpers carry it too, so that they can be inlined into the marked loops.
#define QUOR_VECTORS __attribute__((target("avx2")))

struct Lanes {
  __m256d sum, carry;
};

// -0.0 has only the sign bit set, so and-not clears the sign and keeps every other bit.
QUOR_VECTORS inline __m256d Abs(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
QUOR_VECTORS inline __m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// Sum::Add in every lane where take is set.
QUOR_VECTORS inline void AddLanes(Lanes& a, __m256d v, __m256d take) {
  const __m256d t = _mm256_add_pd(a.sum, v);
  // Both corrections are worked out and this mask picks one a lane, as the plain code does by its
  // branch. With a sum of 1e16 and v of 1, t rounds back to 1e16 and (sum - t) + v recovers the
  // lost 1 for the carry.
  const __m256d big = _mm256_cmp_pd(Abs(a.sum), Abs(v), _CMP_GE_OQ);
  const __m256d e =
      _mm256_blendv_pd(_mm256_add_pd(_mm256_sub_pd(v, t), a.sum), _mm256_add_pd(_mm256_sub_pd(a.sum, t), v), big);
  // A lane whose take is clear keeps its old carry and sum, so what a NaN or NoData cell made of t
  // and e is dropped.
  a.carry = _mm256_blendv_pd(a.carry, _mm256_add_pd(a.carry, e), take);
  a.sum = _mm256_blendv_pd(a.sum, t, take);
}

// Four cells as doubles, and which of them count (CountedCells in the
// cell's own type).
template <class T>
struct Load;

template <>
struct Load<float> {
  __m128 nd;
  bool has;
  // Without a NoData value nd is only a filler, and has keeps Counted from reading it.
  QUOR_VECTORS explicit Load(const CountedCells<float>& c) : nd(_mm_set1_ps(c.NoData())), has(c.HasNoData()) {}
  QUOR_VECTORS __m256d Values(const float* p) const { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  QUOR_VECTORS __m256d Counted(const float* p) const {
    const __m128 v = _mm_loadu_ps(p);
    // Marks the cells to leave out. Only a NaN is unordered with itself.
    __m128 out = _mm_cmpunord_ps(v, v);
    if (has) {
      // Worked in float and multiplied in the order of CountedCells, since doubles here could
      // decide a borderline cell differently. With NoData -9999 the tolerance near it is about
      // 0.0048, so -9998.998 is left out and -9998.99 counts.
      const __m128 tol = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(std::numeric_limits<float>::epsilon()),
                                               Abs(_mm_add_ps(v, nd))),
                                    _mm_set1_ps(2.0f));
      out = _mm_or_ps(out, _mm_or_ps(_mm_cmpeq_ps(v, nd), _mm_cmplt_ps(Abs(_mm_sub_ps(v, nd)), tol)));
    }
    // Turns "left out" into "counts", then sign extension widens each 32-bit mask of ones or zeros
    // to the 64 bits of a double's lane.
    const __m128i in = _mm_castps_si128(_mm_xor_ps(out, _mm_castsi128_ps(_mm_set1_epi32(-1))));
    return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(in));
  }
};

template <>
struct Load<double> {
  __m256d nd;
  bool has;
  QUOR_VECTORS explicit Load(const CountedCells<double>& c) : nd(_mm256_set1_pd(c.NoData())), has(c.HasNoData()) {}
  QUOR_VECTORS __m256d Values(const double* p) const { return _mm256_loadu_pd(p); }
  QUOR_VECTORS __m256d Counted(const double* p) const {
    const __m256d v = _mm256_loadu_pd(p);
    __m256d out = _mm256_cmp_pd(v, v, _CMP_UNORD_Q);
    if (has) {
      // The epsilon is float's for double cells too, as in CountedCells; double's own would let
      // cells count that the plain loop leaves out.
      const __m256d tol =
          _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(static_cast<double>(std::numeric_limits<float>::epsilon())),
                                      Abs(_mm256_add_pd(v, nd))),
                        _mm256_set1_pd(2.0));
      out = _mm256_or_pd(out, _mm256_or_pd(_mm256_cmp_pd(v, nd, _CMP_EQ_OQ),
                                           _mm256_cmp_pd(Abs(_mm256_sub_pd(v, nd)), tol, _CMP_LT_OQ)));
    }
    return _mm256_xor_pd(out, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
  }
};

// Carries the lanes out of the vector code as plain arrays, index j being lane j, so that
// AddOnVectors can go on with ordinary doubles.
struct FirstPass {
  uint64_t k = 0;
  double sum[4], carry[4], lo[4], hi[4];
};

// The plain loop's first pass over the whole groups of four cells.
template <class T>
QUOR_VECTORS FirstPass SumGroups(const T* block, size_t groups, const CountedCells<T>& counted, double minimum,
                                  double maximum) {
  const Load<T> load(counted);
  Lanes s{_mm256_setzero_pd(), _mm256_setzero_pd()};
  // Each lane starts from the range found so far, so earlier blocks stay covered and zero groups
  // give the same range back.
  __m256d lo = _mm256_set1_pd(minimum), hi = _mm256_set1_pd(maximum);
  uint64_t k = 0;
  for (size_t g = 0; g < groups; ++g) {
    const T* p = block + 4 * g;
    const __m256d take = load.Counted(p);
    const __m256d v = load.Values(p);
    // The mask has one bit a lane: lanes 0, 2 and 3 taken give binary 1101, which adds 3.
    k += static_cast<uint64_t>(std::popcount(static_cast<unsigned>(_mm256_movemask_pd(take))));
    AddLanes(s, v, take);
    // Without the and with take, a NoData cell of -9999 would become the minimum.
    lo = _mm256_blendv_pd(lo, v, _mm256_and_pd(take, _mm256_cmp_pd(v, lo, _CMP_LT_OQ)));
    hi = _mm256_blendv_pd(hi, v, _mm256_and_pd(take, _mm256_cmp_pd(v, hi, _CMP_GT_OQ)));
  }
  FirstPass f;
  f.k = k;
  _mm256_storeu_pd(f.sum, s.sum);
  _mm256_storeu_pd(f.carry, s.carry);
  _mm256_storeu_pd(f.lo, lo);
  _mm256_storeu_pd(f.hi, hi);
  return f;
}

// The second pass's squared deviations from m over the whole groups; every
// cell when all counted.
template <class T>
QUOR_VECTORS void DeviateGroups(const T* block, size_t groups, const CountedCells<T>& counted, double m, bool all,
                                double* sum, double* carry) {
  const Load<T> load(counted);
  Lanes d2{_mm256_setzero_pd(), _mm256_setzero_pd()};
  const __m256d mean = _mm256_set1_pd(m);
  const __m256d every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (size_t g = 0; g < groups; ++g) {
    const T* p = block + 4 * g;
    const __m256d d = _mm256_sub_pd(load.Values(p), mean);
    // With all set, Counted is not evaluated. Otherwise left-out cells are squared as well, but
    // AddLanes discards them.
    AddLanes(d2, _mm256_mul_pd(d, d), all ? every : load.Counted(p));
  }
  _mm256_storeu_pd(sum, d2.sum);
  _mm256_storeu_pd(carry, d2.carry);
}

// The bins of the counted cells of the whole groups, counted: the plain
// loop's floor of x, the cells outside the range in the end bins.
template <class T>
QUOR_VECTORS void CountGroups(const T* block, size_t groups, const CountedCells<T>& counted, double low,
                              double scale, uint64_t* counts, size_t bins) {
  const Load<T> load(counted);
  const __m256d lo = _mm256_set1_pd(low), sc = _mm256_set1_pd(scale), one = _mm256_set1_pd(1.0);
  const __m256d pastLast = _mm256_set1_pd(static_cast<double>(bins));
  const __m128i last = _mm_set1_epi32(static_cast<int>(bins - 1));
  alignas(16) int32_t bin[4];
  for (size_t g = 0; g < groups; ++g) {
    const T* p = block + 4 * g;
    const int take = _mm256_movemask_pd(load.Counted(p));
    if (take == 0) continue;
    const __m256d x = _mm256_mul_pd(_mm256_sub_pd(load.Values(p), lo), sc);
    const __m256d above = _mm256_cmp_pd(x, pastLast, _CMP_GE_OQ);
    // Both comparisons are false for a NaN x, which therefore lands in bin 0, as in AddPlain.
    const __m256d inside = _mm256_andnot_pd(above, _mm256_cmp_pd(x, one, _CMP_GE_OQ));
    // Lanes outside are zeroed before the conversion, as x may be too large for an int32. With low
    // 10, scale 0.5 and 5 bins, cells 9, 13, 20 and 17 give x of -0.5, 1.5, 5 and 3.5, so bins 0,
    // 1, 4 and 3, the 4 coming from the blend below.
    __m128i b = _mm256_cvttpd_epi32(_mm256_and_pd(inside, x));
    // The permutation gathers the low half of each 64-bit mask into four 32-bit ones, to match the
    // bins.
    b = _mm_blendv_epi8(b, last, _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                                     _mm256_castpd_si256(above), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7))));
    _mm_store_si128(reinterpret_cast<__m128i*>(bin), b);
    // Counted one by one because cells of a group may share a bin, and each must add its own 1.
    for (int j = 0; j < 4; ++j)
      if (take & (1 << j)) ++counts[bin[j]];
  }
}

}  // namespace

template <class T>
bool HistogramCounter::AddOnVectors(const T* block, size_t n, std::optional<double> noData) {
  if (!HasVectors()) return false;
  const CountedCells<T> counted(noData);
  const size_t groups = n / 4;
  CountGroups(block, groups, counted, low_, scale_, counts_.data(), counts_.size());
  // The last 0 to 3 cells: n of 10 makes two groups and leaves 2. This must be AddPlain, since Add
  // would call back into here without end.
  AddPlain(block + groups * 4, n - groups * 4, noData);
  return true;
}

// The header's Add calls this template but its body is only here, so both cell types need an
// instantiation to link.
template bool HistogramCounter::AddOnVectors<float>(const float*, size_t, std::optional<double>);
template bool HistogramCounter::AddOnVectors<double>(const double*, size_t, std::optional<double>);

template <class T>
bool BandStatistics::AddOnVectors(const T* block, size_t n, std::optional<double> noData) {
  static_assert(kLanes == 4, "a vector holds four doubles");
  if (!HasVectors()) return false;
  const CountedCells<T> counted(noData);
  const size_t groups = n / kLanes;
  const FirstPass f = SumGroups(block, groups, counted, minimum, maximum);
  uint64_t k = f.k;
  Sum sum[kLanes];
  double lo[kLanes], hi[kLanes];
  for (size_t j = 0; j < kLanes; ++j) sum[j] = Sum(f.sum[j], f.carry[j]), lo[j] = f.lo[j], hi[j] = f.hi[j];
  // The cells past the last group go to the first lane, as in the plain loop.
  for (size_t i = groups * kLanes; i < n; ++i) {
    if (!counted(block[i])) continue;
    const double v = static_cast<double>(block[i]);
    ++k;
    sum[0].Add(v);
    lo[0] = v < lo[0] ? v : lo[0];
    hi[0] = v > hi[0] ? v : hi[0];
  }
  cells += n;
  // Nothing counted: the range, mean and count stay as they were, and the division by k is
  // avoided. True still, or Add would run AddPlain and add n to cells again.
  if (k == 0) return true;
  // Lanes are folded in the plain loop's order, as rounding depends on the order of additions.
  for (size_t j = 1; j < kLanes; ++j) {
    sum[0].Add(sum[j]);
    lo[0] = lo[j] < lo[0] ? lo[j] : lo[0];
    hi[0] = hi[j] > hi[0] ? hi[j] : hi[0];
  }
  // The mean of this block alone. For cells 1 to 6, lane 0 holds 1 + 5 + 6 = 12 and the others 2,
  // 3 and 4, so m is 21 / 6 = 3.5 and the squared deviations come to 17.5.
  const double m = sum[0].Value() / static_cast<double>(k);
  double s2[kLanes], c2[kLanes];
  DeviateGroups(block, groups, counted, m, k == n, s2, c2);
  Sum d2[kLanes];
  for (size_t j = 0; j < kLanes; ++j) d2[j] = Sum(s2[j], c2[j]);
  for (size_t i = groups * kLanes; i < n; ++i) {
    if (k != n && !counted(block[i])) continue;
    const double d = static_cast<double>(block[i]) - m;
    d2[0].Add(d * d);
  }
  for (size_t j = 1; j < kLanes; ++j) d2[0].Add(d2[j]);
  minimum = lo[0];
  maximum = hi[0];
  Combine(k, m, d2[0].Value());
  return true;
}

template bool BandStatistics::AddOnVectors<float>(const float*, size_t, std::optional<double>);
template bool BandStatistics::AddOnVectors<double>(const double*, size_t, std::optional<double>);

}  // namespace quor::data
