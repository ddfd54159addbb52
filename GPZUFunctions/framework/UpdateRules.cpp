/*
 * Turns plain values into the decisions the update code acts on: whether to rebuild a remap, its
 * class count and ranges, the parameters a digit list names, the source field to take, and
 * category and message numbers. No function here calls another exported one or keeps state between
 * calls; the one shared table is constant. Results that mean nothing was found are plain values
 * (0, an empty list, index -1), not errors.
 */
#include "GPZUFunctions/framework/UpdateRules.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace GPZUFunc {

bool RemapRebuildWanted(bool rasterAltered, bool fieldAltered, bool remapAltered, bool remapEmpty) {
  // A raster change leaves a remap the user edited alone, even if the field changed too; a field
  // change without a raster change rebuilds even an edited one.
  return ((rasterAltered || remapEmpty) && !remapAltered) || (fieldAltered && !rasterAltered);
}

// 17 / 9 is 1, so 17 values give 4 classes; 18 / 9 is 2, so 18 give 9.
int32_t RemapClassCount(int64_t n) { return n / 9 > 1 ? 9 : 4; }

std::vector<RemapRange> RemapRangesFromBreaks(const std::vector<double>& breaks, int32_t k) {
  std::vector<RemapRange> out;
  if (k < 0) return out;
  // The method may have changed k: never read beyond the breaks it gave.
  size_t last = std::min(static_cast<size_t>(k) + 1, breaks.size());
  double prev = 0.0;
  for (size_t i = 0; i < last; ++i) {
    double b = breaks[i];
    // Break 0 only sets the lower end: breaks 5, 10, 20 with k = 2 give 5 to 10 as 1 and 10 to 20
    // as 2.
    if (i >= 1) out.push_back({prev, b, static_cast<int32_t>(i)});
    prev = b;
  }
  return out;
}

std::vector<int32_t> ListedParameterIndexes(double list) {
  std::vector<int32_t> out;
  double w = list;
  // A double carries no more than 17 significant digits; the bound keeps a
  // remainder that never reaches 0 from turning forever.
  for (int guard = 0; guard < 32; ++guard) {
    if (!(w > 0.0)) break;
    double x = w * 10.0;
    // Adding 0.5 absorbs binary error: for 0.12 the second pass has x just under 2, which plain
    // truncation would read as 1. The list gives indexes 0 and 1.
    int32_t n = static_cast<int32_t>(std::trunc(x + 0.5));
    w = x - n;
    int32_t j = n - 1;
    if (j < 0) break;
    out.push_back(j);
  }
  return out;
}

double DensityDefaultSize(double width, double height) { return std::min(width, height) / 30.0; }

SourceFieldOutcome ChooseSourceField(const std::vector<FieldChoice>& fields, bool rasterSource) {
  int32_t type6 = -1;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].admitted) continue;
    if (fields[i].type != 6) return {SourceFieldOutcome::Take, static_cast<int32_t>(i)};
    // Overwritten on each hit, so the last one stays.
    type6 = static_cast<int32_t>(i);
  }
  if (rasterSource) return {SourceFieldOutcome::RenameOnly, -1};
  if (type6 >= 0) return {SourceFieldOutcome::Take, type6};
  return {SourceFieldOutcome::Clear, -1};
}

namespace {

struct CategoryRow {
  const wchar_t* name;
  int32_t category;
};
constexpr CategoryRow kCategories[] = {
    {L"KernelDensity", 1}, {L"LineDensity", 1}, {L"PointDensity", 1},
    {L"EucAllocation", 2}, {L"EucDirection", 2}, {L"EucDistance", 2}, {L"CostAllocation", 2},
    {L"CostBackLink", 2}, {L"CostDistance", 2}, {L"PathAllocation", 2}, {L"PathBackLink", 2},
    {L"PathDistance", 2}, {L"Corridor", 2},
    {L"IDW", 3}, {L"Kriging", 3}, {L"NaturalNeighbor", 3}, {L"Spline", 3}, {L"Trend", 3},
    {L"TopoToRaster", 3}, {L"TopoToRasterByFile", 3},
    {L"Lookup", 4}, {L"Reclassify", 4}, {L"ReclassifyByASCIIFile", 4}, {L"ReclassifyByTable", 4}, {L"Slice", 4},
    {L"Aspect", 5}, {L"CutFill", 5}, {L"HillShade", 5}, {L"Slope", 5}, {L"Viewshed", 5}, {L"Visibility", 5},
    {L"MLClassify", 5},
    {L"AreaSolarRadiation", 6}, {L"PointsSolarRadiation", 6}, {L"SolarRadiationGraphics", 6},
    {L"WeightedOverlay", 7}, {L"WeightedSum", 7},
    {L"RescaleByFunction", 8},
};

bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  // Both texts must end together; otherwise a name that merely begins with a table entry would
  // match.
  return i == a.size() && !b[i];
}

}  // namespace

int32_t RendererCategoryOfName(const std::wstring& toolName) {
  for (const auto& row : kCategories)
    if (SameNoCase(toolName, row.name)) return row.category;
  return 0;
}

int32_t NeighborhoodCheckMessage(int32_t code) {
  switch (code) {
    case -6: return 10333;
    case -5: return 10308;
    case -4:
    case -3: return 10176;
    case -2: return 10146;
    case -1: return 10143;
    default: return 0;
  }
}

}  // namespace GPZUFunc
