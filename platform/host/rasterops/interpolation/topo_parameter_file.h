#pragma once
// The topo-to-raster parameter file: keyword lines that record the inputs
// and settings of one run, so that a later run can repeat it.
//
//   CONTOUR "/data/my contours.shp" ELEV      one line per input: type, dataset, field
//   SINK /data/sinks.shp                      (no field: a blank ends the line)
//   ENFORCE ON | OFF | ON_WITH_SINK
//   DATATYPE CONTOUR | SPOT
//   ITERATIONS n
//   ROUGHNESS_PENALTY x   PROFILE_PENALTY x   DISCRETE_ERROR_FACTOR x
//   VERTICAL_STANDARD_ERROR x   TOLERANCES x y
//   ZLIMITS min max | ZLIMITS # max | ZLIMITS  min
//   EXTENT xmin ymin xmax ymax   CELL_SIZE x   MARGIN n
//   OUT_STREAM ... OUT_RASTER_CODE            (alone: the output is wanted)
//   OUT_DIAGNOSTICS path
//
// Numbers are fixed point with 11 decimals and a '.', whatever the locale.
// A text that holds a blank, a tab or a quote, or is empty where a word
// must stand, is quoted ("" for a quote); the reader takes both forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::raster {

// The nine feature types in the order of the operator's inputs (1 to 9).
inline constexpr const char* kTopoFeatureTypes[9] = {"POINTELEVATION", "CONTOUR", "STREAM",    "SINK", "BOUNDARY",
                                                     "LAKE",           "CLIFF",   "EXCLUSION", "COAST"};

struct TopoInput {
  std::string type;  // upper case, one of kTopoFeatureTypes
  std::string dataset;
  std::string field;  // empty: none (a sink's "NONE" is written as none)
  bool operator==(const TopoInput&) const = default;
};

// The seven optional outputs in the operator's order.
enum TopoOutput { kOutStream, kOutSink, kOutResiduals, kOutStreamCliffErrors, kOutContourErrors, kOutDerivedCliff,
                  kOutRasterCode, kTopoOutputs };
inline constexpr const char* kTopoOutputKeywords[kTopoOutputs] = {
    "OUT_STREAM", "OUT_SINK", "OUT_RESIDUALS", "OUT_STREAM_CLIFF_ERRORS", "OUT_CONTOUR_ERRORS",
    "OUT_DERIVED_CLIFF", "OUT_RASTER_CODE"};

struct TopoParameters {
  std::vector<TopoInput> inputs;
  int32_t enforcement = 1;  // 0 off, 1 on, 2 on with sinks
  bool contour = true;
  int32_t iterations = 40;
  double roughnessPenalty = 0, profilePenalty = 0, discreteErrorFactor = 1, verticalStandardError = 0;
  double tolerance1 = 0, tolerance2 = 0;
  std::optional<double> minimumZ, maximumZ;
  std::optional<std::array<double, 4>> extent;  // xmin, ymin, xmax, ymax
  double cellSize = 0;
  int32_t margin = 20;
  std::array<bool, kTopoOutputs> outputs{};
  std::string diagnostics;
  bool operator==(const TopoParameters&) const = default;
};

// Limits of what the reader takes in: longer files, lines or more words
// are refused, not read in part.
inline constexpr size_t kTopoFileMaxBytes = 16u << 20;
inline constexpr size_t kTopoLineMaxBytes = 8192;
inline constexpr size_t kTopoLineMaxWords = 6;
inline constexpr size_t kTopoMaxInputs = 4096;

// "%.11lf" with a '.' in every locale.
std::string FormatFixed11(double value);
// A word of a line: as it is, or quoted when it holds a blank, a tab or a
// quote, or is empty.
std::string QuoteWord(std::string_view text);

// The file's text, line by line in the order above. The ZLIMITS line is
// left out when neither limit is given, or both are and the maximum is
// not above the minimum.
std::string FormatTopoParameters(const TopoParameters& p);

struct TopoParseResult {
  bool ok = false;
  std::string error;  // "line N: why" when not ok
  TopoParameters parameters;
};
// Reads what FormatTopoParameters writes, in any order of lines after the
// inputs, with CR LF or LF ends, keywords in any letter case and words
// quoted or not.
TopoParseResult ParseTopoParameters(std::string_view text);

}  // namespace quor::raster
