/*
 * Keeps the defaults as rows of one macro that is expanded twice: here into the enumerators of
 * DefaultValueId, and in DefaultValues.cpp into the elements of kDefaultValues. Both expansions
 * walk the same rows in the same order, so an enumerator is the index of its own value. A row
 * added, removed or moved shifts the indexes of the rows behind it on both sides at once, so code
 * that uses the names keeps working after a rebuild, while a bare number would point at another
 * default. CheckEmptyParameter is one reader: it copies the default that a record points at into
 * an empty keyword.
 */
#pragma once
// The default values that parameter records point at: one static set for
// the module, built when it loads. A record names one as
// &GPZUFunc::kDefaultValues[GPZUFunc::dvMean].
#include "platform/basalt/variant.h"

#include <cstdint>

// name, value: the one table of shared defaults, in order.
#define GPZU_DEFAULT_VALUES(X)                                     \
  X(dvEmpty, Variant())                                            \
  X(dvTrue, Variant(true))                                         \
  X(dvFalse, Variant(false))                                       \
  X(dvLong0, Variant(int32_t{0}))                                  \
  X(dvLong1, Variant(int32_t{1}))                                  \
  X(dvLong3, Variant(int32_t{3}))                                  \
  X(dvLong8, Variant(int32_t{8}))                                  \
  X(dvLong10, Variant(int32_t{10}))                                \
  X(dvLong12, Variant(int32_t{12}))                                \
  X(dvLong14, Variant(int32_t{14}))                                \
  X(dvLong20, Variant(int32_t{20}))                                \
  X(dvLong30, Variant(int32_t{30}))                                \
  X(dvLong32, Variant(int32_t{32}))                                \
  X(dvLong40, Variant(int32_t{40}))                                \
  X(dvLong75, Variant(int32_t{75}))                                \
  X(dvLong78, Variant(int32_t{78}))                                \
  X(dvLong100, Variant(int32_t{100}))                              \
  X(dvLong128, Variant(int32_t{128}))                              \
  X(dvLong200, Variant(int32_t{200}))                              \
  X(dvLongMinus1, Variant(int32_t{-1}))                            \
  X(dvDouble0_1, Variant(0.1))                                     \
  X(dvDouble0, Variant(0.0))                                       \
  X(dvDouble1, Variant(1.0))                                       \
  X(dvDouble2, Variant(2.0))                                       \
  X(dvDouble3, Variant(3.0))                                       \
  X(dvDouble10, Variant(10.0))                                     \
  X(dvDouble15, Variant(15.0))                                     \
  X(dvDouble45, Variant(45.0))                                     \
  X(dvDouble315, Variant(315.0))                                   \
  X(dvDouble0_13, Variant(0.13))                                   \
  X(dvDouble0_3, Variant(0.3))                                     \
  X(dvDouble0_5, Variant(0.5))                                     \
  X(dvDouble0_9, Variant(0.9))                                     \
  X(dvDouble50, Variant(50.0))                                     \
  X(dvText0_0, Variant(L"0.0"))                                    \
  X(dvMin, Variant(L"MIN"))                                        \
  X(dvSum, Variant(L"SUM"))                                        \
  X(dvMean, Variant(L"MEAN"))                                      \
  X(dvNearest, Variant(L"NEAREST"))                                \
  X(dvDegree, Variant(L"DEGREE"))                                  \
  X(dvLinear, Variant(L"LINEAR"))                                  \
  X(dvNone, Variant(L"NONE"))                                      \
  X(dvLow, Variant(L"LOW"))                                        \
  X(dvRegularized, Variant(L"REGULARIZED"))                        \
  X(dvNoSort, Variant(L"NO_SORT"))                                 \
  X(dvAllSightlines, Variant(L"ALL_SIGHTLINES"))                   \
  X(dvFrequency, Variant(L"FREQUENCY"))                            \
  X(dvEqualInterval, Variant(L"EQUAL_INTERVAL"))                   \
  X(dvEachCell, Variant(L"EACH_CELL"))                             \
  X(dvStrahler, Variant(L"STRAHLER"))                              \
  X(dvNoData, Variant(L"NODATA"))                                  \
  X(dvArea, Variant(L"AREA"))                                      \
  X(dvInteger, Variant(L"INTEGER"))                                \
  X(dvFloat, Variant(L"FLOAT"))                                    \
  X(dvGrid, Variant(L"GRID"))                                      \
  X(dvSpherical, Variant(L"SPHERICAL"))                            \
  X(dvZero, Variant(L"ZERO"))                                      \
  X(dvInside, Variant(L"INSIDE"))                                  \
  X(dvFour, Variant(L"FOUR"))                                      \
  X(dvMajority, Variant(L"MAJORITY"))                              \
  X(dvEqual, Variant(L"EQUAL"))                                    \
  X(dvWithin, Variant(L"WITHIN"))                                  \
  X(dvRound, Variant(L"ROUND"))                                    \
  X(dvDownstream, Variant(L"DOWNSTREAM"))                          \
  X(dvSquareMapUnits, Variant(L"SQUARE_MAP_UNITS"))                \
  X(dvDensities, Variant(L"DENSITIES"))                            \
  X(dvEnforce, Variant(L"ENFORCE"))                                \
  X(dvOn, Variant(L"ON"))                                          \
  X(dvContour, Variant(L"CONTOUR"))                                \
  X(dvFirst, Variant(L"FIRST"))                                    \
  X(dvUnsignedChar, Variant(L"UNSIGNED_CHAR"))                     \
  X(dvLZ77, Variant(L"LZ77"))                                      \
  X(dvIncludeCoefficients, Variant(L"INCLUDE_COEFFICIENTS"))       \
  X(dvForward, Variant(L"Forward"))                                \
  X(dvPolyOrder1, Variant(L"POLYORDER1"))                          \
  X(dvFromDem, Variant(L"FROM_DEM"))                               \
  X(dvMeter, Variant(L"METER"))                                    \
  X(dvUniformSky, Variant(L"UNIFORM_SKY"))                         \
  X(dvSimpleTransmittivity, Variant(L"SIMPLE_TRANSMITTIVITY"))     \
  X(dvAnd, Variant(L"AND"))                                        \
  X(dvAll, Variant(L"ALL"))                                        \
  X(dvD8, Variant(L"D_8"))                                         \
  X(dvPlanar, Variant(L"PLANAR"))                                  \
  X(dvCircle, Variant(L"CIRCLE"))                                  \
  X(dvSmall, Variant(L"SMALL"))                                    \
  X(dvAuto, Variant(L"AUTO"))                                      \
  X(dvLow2, Variant(L"LOW"))                                       \
  X(dvHighestAverageValue, Variant(L"HIGHEST_AVERAGE_VALUE"))      \
  X(dvHighestSum, Variant(L"HIGHEST_SUM"))                         \
  X(dvHighestMedianValue, Variant(L"HIGHEST_MEDIAN_VALUE"))        \
  X(dvHighestValue, Variant(L"HIGHEST_VALUE"))                     \
  X(dvLowestValue, Variant(L"LOWEST_VALUE"))                       \
  X(dvEight, Variant(L"EIGHT"))                                    \
  X(dvMapUnits, Variant(L"MAP_UNITS"))                             \
  X(dvMiles, Variant(L"MILES"))                                    \
  X(dvKilometers, Variant(L"KILOMETERS"))                          \
  X(dvCombinatorial, Variant(L"COMBINATORIAL"))

namespace GPZUFunc {

// Numbering starts at 0 and follows the rows: dvEmpty is 0, dvTrue 1, dvFalse 2, dvLong0 3 and
// dvLong1 4. The enum is unscoped, so a name serves as an array index without a cast.
// kDefaultValueCount stands after the last row and so equals the number of rows; it is a size and
// not a default, and the highest valid index is one less, 96.
enum DefaultValueId : int32_t {
// Keeps the name of a row and drops its value, so no Variant is built for the enum. The comma
// belongs to the expansion, which is why kDefaultValueCount can follow the last row directly. The
// helper is undefined right after use and does not reach the files that include this header.
#define GPZU_DEFAULT_ID(name, value) name,
  // The rows are expanded with whatever macro is passed in, so a new row needs an entry in the
  // table only, and neither this enum nor the array has to be edited by hand.
  GPZU_DEFAULT_VALUES(GPZU_DEFAULT_ID)
#undef GPZU_DEFAULT_ID
      kDefaultValueCount
};
// Stops the build when a row is added or dropped and this number is not changed with it: a 98th
// row fails here until the 97 is raised. It sees the count only, so swapped rows or a changed
// value go through unnoticed.
static_assert(kDefaultValueCount == 97);

// Records keep the address of an element, so there has to be one array for the whole module;
// without extern a const at namespace scope would be private to each source file. Taking an
// address is possible at any time, but another file's static initializer should not read a value,
// as the order of initialization between source files is not fixed. The type of a default matters
// as well as its number: dvLong1 holds an integer, dvDouble1 a double, and dvText0_0 the text
// "0.0". dvLow and dvLow2 hold equal text at two separate addresses.
extern const Variant kDefaultValues[kDefaultValueCount];

}  // namespace GPZUFunc
