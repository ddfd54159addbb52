#pragma once
// The decisions of the validation updates, output descriptions and remap
// builder, apart from the host objects they read, so each can be checked on
// its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace GPZUFunc {

// The remap follows raster and field: rebuilt when the raster changed (or
// the remap is empty) and the user has not edited the remap, or when only
// the field changed.
bool RemapRebuildWanted(bool rasterAltered, bool fieldAltered, bool remapAltered, bool remapEmpty);

// Classes asked of the classification of n unique values: 9 when n / 9
// (integer division) is above 1, else 4.
int32_t RemapClassCount(int64_t n);

// One range of a classified remap: [from, to] takes the new value.
struct RemapRange {
  double from;
  double to;
  int32_t value;
};
// Ranges of k classes over the class breaks, class i between break i - 1 and
// break i (the first starts at 0.0 as its lower end). A method may give
// fewer breaks than k + 1: only the breaks there are are read.
std::vector<RemapRange> RemapRangesFromBreaks(const std::vector<double>& breaks, int32_t k);

// The 1-based parameter numbers that the decimal digits of a parameter list
// name, each digit rounded with the rest of the fraction; a digit read as 0
// (or a negative remainder) ends the list. Gives 0-based indexes.
std::vector<int32_t> ListedParameterIndexes(double list);

// The default neighborhood size of point density: the smaller side of the
// extent over 30.
double DensityDefaultSize(double width, double height);

// A field of a table as the source-field update walks it.
struct FieldChoice {
  std::wstring name;
  int32_t type;
  bool admitted;  // the parameter's domain admits it
};
// What the walk decides for an empty or unknown source field.
struct SourceFieldOutcome {
  enum Kind { Take, RenameOnly, Clear } kind;
  int32_t index = -1;  // the field taken (Take)
};
// The first admitted field not of type 6 wins; else, over raster source data
// the value only takes the name; else the last admitted type-6 field; else
// the value is cleared.
SourceFieldOutcome ChooseSourceField(const std::vector<FieldChoice>& fields, bool rasterSource);

// The type of the synthetic source field: 1 for integer data, else 2.
inline int32_t SyntheticFieldType(bool integer) { return integer ? 1 : 2; }

// The renderer category of a tool name (0 for none), compared without regard
// to case.
int32_t RendererCategoryOfName(const std::wstring& toolName);

// Neighborhood check code to host message (0: no message).
int32_t NeighborhoodCheckMessage(int32_t checkCode);

}  // namespace GPZUFunc

struct ISpatialReference;
namespace GPZUFunc {

// Ground units per z unit of the system, at the middle latitude of the
// extent for a geographic one; metersPerZ of 0 or less counts as metres.
double ZFactorOf(ISpatialReference* sr, double middleLatitude, double metersPerZ);
// Metres per z unit of the system's vertical unit; -1 when it has none.
double MetersPerZUnit(ISpatialReference* sr);
// The z-factor update answers 1 (Validate warns) when the z unit is unknown
// for a geographic system.
inline int32_t ZFactorWarning(double metersPerZ, bool geographic) { return metersPerZ < 0.0 && geographic ? 1 : 0; }

}  // namespace GPZUFunc
