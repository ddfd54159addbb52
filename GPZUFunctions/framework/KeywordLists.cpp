/*
 * Keeps the keyword choices of parameters as comma-separated text found by label id, and splits
 * such text into words. FindKeywordList does a binary search over a constant table, whose order is
 * checked at compile time. PopKeyword eats its list from the front, one word a call, so table text
 * must be copied into a String before it can be split.
 */
#include "GPZUFunctions/framework/Keywords.h"

#include <algorithm>
#include <iterator>

// Moves the first word of list into word, in upper case and without blanks around it. From "a ,B"
// the comma is found at 2, so word becomes "A" and list "B"; the next call gives "B" and empties
// the list, and the third returns false.
bool PopKeyword(String& list, String& word) {
  word.Empty();
  // Also removes the blank that the previous call left in front of the next word, as in
  // "CURRENT_SLICE, ALL_SLICES".
  list.Trim();
  if (list.IsEmpty()) return false;
  int64_t comma = list.Find(L',');
  size_t n = comma < 0 ? list.Length() : static_cast<size_t>(comma);
  // With a comma in front, n is 0 and word is empty, yet the call returns true; a loop must
  // therefore stop on the return value, not on an empty word. A comma at the end gives no extra
  // word, since the remaining list is empty.
  word = list.Left(n);
  word.TrimRight();
  word.MakeUpper();
  list = comma < 0 ? String() : list.Mid(n + 1);
  return true;
}

namespace GPZUFunc {

namespace {

// The keywords point to string literals, so they live as long as the program and are not to be
// freed.
struct KeywordListEntry {
  uint32_t labelId;
  const wchar_t* keywords;
};

// By label id, ascending. Three lists keep the blank after their comma.
constexpr KeywordListEntry kKeywordLists[] = {
    {3001, L"NONE,INTERPOLATE"},
    {3002, L"VALUE_ONLY,ALL"},
    {3006, L"NONE,BILINEAR"},
    {3016, L"FREQUENCY,OBSERVERS"},
    {3017, L"ZERO,NODATA"},
    {3020, L"EQUAL,SAMPLE,FILE"},
    {3021, L"ADD_LINK,NO_LINK"},
    {3022, L"SUM,MAXIMUM,MEAN,MEDIAN,MINIMUM"},
    {3026, L"SQUARE_MAP_UNITS,SQUARE_MILES,SQUARE_KILOMETERS,ACRES,HECTARES,SQUARE_YARDS,SQUARE_FEET,SQUARE_INCHES,"
           L"SQUARE_METERS,SQUARE_CENTIMETERS,SQUARE_MILLIMETERS"},
    {3029, L"ZERO,NODATA"},
    {3037, L"COVARIANCE,MEAN_ONLY"},
    {3038, L"BRIEF,DETAILED"},
    {3043, L"ROUND,SHARP"},
    {3044, L"EACH_CELL,EACH_ZONE,BEST_SINGLE"},
    {3045, L"FLAT_EARTH,CURVED_EARTH"},
    {3046, L"INTEGER,FLOAT"},
    {3047, L"FLOAT,INTEGER"},
    {3050, L"DOWNSTREAM,UPSTREAM"},
    {3053, L"VARIANCE,MEAN_ONLY"},
    {3059, L"EXPAND,TRUNCATE"},
    {3060, L"INSIDE,OUTSIDE"},
    {3063, L"NO_FILTER,FILTER"},
    {3064, L"LOW,HIGH"},
    {3065, L"NORMAL,FORCE"},
    {3068, L"AREA,PERIMETER,THICKNESS,CENTROID"},
    {3071, L"DATA,NODATA"},
    {3086, L"DENSITIES,EXPECTED_COUNTS"},
    {3094, L"CURRENT_SLICE, ALL_SLICES"},
    {3095, L"ALL_SIGHTLINES,PERIMETER_SIGHTLINES"},
    {3108, L"MAJORITY,HALF"},
    {3176, L"DATA,NODATA"},
    {3177, L"NO_SHADOWS,SHADOWS"},
    {3181, L"ALL_VALUES,DATA_ONLY"},
    {3187, L"FOUR,EIGHT"},
    {3188, L"TWO_WAY,ONE_WAY"},
    {3192, L"STRAHLER,SHREVE"},
    {3259, L"DEGREE,PERCENT_RISE"},
    {3261, L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY"},
    {3282, L"LINEAR,LOGISTIC"},
    {3283, L"0.0,0.005,0.01,0.025,0.05,0.1,0.25,0.5,0.75,0.9,0.95,0.975,0.99,0.995"},
    {3285, L"NEAREST,BILINEAR,CUBIC"},
    {3287, L"INCLUDE_COEFFICIENTS,ERROR_ONLY"},
    {3292, L"NONE,SPHERICAL,CIRCULAR,EXPONENTIAL,GAUSSIAN,LINEAR,UNIVERSAL1,UNIVERSAL2"},
    {3293, L"EQUAL_INTERVAL,EQUAL_AREA,NATURAL_BREAKS"},
    {3294, L"NO_SMOOTH,SMOOTH"},
    {3296, L"NO_SORT,DESCEND,ASCEND"},
    {3302, L"REGULARIZED,TENSION"},
    {3303, L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY"},
    {3310, L"CONTOUR,SPOT"},
    {3312, L"ENFORCE,NO_ENFORCE,ENFORCE_WITH_SINK"},
    {3326, L"USENODATA,IGNORENODATA"},
    {3328, L"FREQUENCY,OBSERVERS,FREQUENCYUSECURVATURE,OBSERVERSUSECURVATURE"},
    {3329, L"SIMPLIFY,NO_SIMPLIFY"},
    {3330, L"SIMPLIFY,NO_SIMPLIFY"},
    {3331, L"SIMPLIFY,NO_SIMPLIFY"},
    {3345, L"WITHIN,CROSS"},
    {3351, L"NATIVE, DYNAMIC"},
    {3422, L"UNIFORM_SKY,STANDARD_OVERCAST_SKY"},
    {3427, L"SIMPLE_TRANSMITTIVITY"},
    {3432, L"FROM_DEM,FLAT_SURFACE"},
    {3434, L"METER,CENTIMETER,FOOT,INCH"},
    {3444, L"NOINTERVAL, INTERVAL"},
    {3445, L"FROM_DEM,FLAT_SURFACE,FROM_POINTS_TABLE"},
    {3455, L"GAUSSIAN,SMALL,LARGE,NEAR,MSSMALL,MSLARGE,LINEAR"},
    {3456, L"NONE,SOMEWHAT,VERY"},
    {3457, L"AND,OR,SUM,PRODUCT,GAMMA"},
    {3481, L"PLANAR,GEODESIC"},
    {3517, L"CIRCLE,ELLIPSE,TRIANGLE,SQUARE,PENTAGON,HEXAGON,OCTAGON"},
    {3519, L"SQUARE_MAP_UNITS,SQUARE_MILES,SQUARE_KILOMETERS,HECTARES,ACRES,SQUARE_METERS,SQUARE_YARDS,SQUARE_FEET"},
    {3524, L"HIGHEST_AVERAGE_VALUE,HIGHEST_SUM,HIGHEST_MEDIAN_VALUE,HIGHEST_VALUE,LOWEST_VALUE,GREATEST_CORE_AREA,"
           L"HIGHEST_CORE_SUM,GREATEST_EDGE"},
    {3527, L"MAP_UNITS,MILES,KILOMETERS,METERS,YARDS,FEET"},
    {3528, L"EIGHT,FOUR"},
    {3529, L"NO_ISLANDS,ISLANDS_ALLOWED"},
    {3531, L"AUTO,SMALL,MEDIUM,LARGE,MAXIMUM"},
    {3532, L"AUTO,LOW,MEDIUM,HIGH,MAXIMUM"},
    {3535, L"AUTO,COMBINATORIAL,SEQUENTIAL"},
};

// A row added or removed must be matched here, or the build stops.
static_assert(std::size(kKeywordLists) == 76);
// The binary search in FindKeywordList relies on this order. Two rows with equal ids would pass
// the check, and only the first would ever be found.
static_assert(std::is_sorted(std::begin(kKeywordLists), std::end(kKeywordLists),
                             [](const auto& a, const auto& b) { return a.labelId < b.labelId; }));

}  // namespace

// Returns null for an id without a list, so callers must test the result before use.
const wchar_t* FindKeywordList(uint32_t labelId) {
  auto it = std::lower_bound(std::begin(kKeywordLists), std::end(kKeywordLists), labelId,
                             [](const KeywordListEntry& e, uint32_t id) { return e.labelId < id; });
  // The search stops at the first id not below the one asked for, which need not be equal: 3003
  // lands on 3006 and gives null. The end test comes first because an id above the last row leaves
  // nothing to read.
  return it != std::end(kKeywordLists) && it->labelId == labelId ? it->keywords : nullptr;
}

}  // namespace GPZUFunc
