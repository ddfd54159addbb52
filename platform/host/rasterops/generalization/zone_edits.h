#pragma once
// Zone edits of the generalization operator on whole bands: majority
// filter, expand, shrink, boundary clean and thin. Cell by cell rules:
// docs/raster-operators.md, "Generalization operator".
#include "platform/com/variant.h"
#include "platform/host/rasterops/type_rules.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quor::raster {

// Each valid cell takes the value most of its 4 (or 8) neighbours hold when
// that value has more than half of the neighbourhood (half: at least half,
// and no other value has as many), and its cells form one unbroken run
// around the cell. Otherwise, and for NoData cells, the cell is kept.
OpResult MajorityCells(const Operand& input, bool eight, bool half, const OutputTarget& out,
                       const RunOptions& options);

// cells times over: every cell outside the zones (NoData included) next to
// a zone cell, among its 8 neighbours, joins the zone most of those
// neighbours belong to (ties: the smaller value).
OpResult ExpandZones(const Operand& input, int32_t cells, const std::vector<int64_t>& zones, const OutputTarget& out,
                     const RunOptions& options);

// cells times over: every zone cell next to a valid cell outside the zones
// takes the value most of those neighbours hold (ties: the smaller value).
OpResult ShrinkZones(const Operand& input, int32_t cells, const std::vector<int64_t>& zones, const OutputTarget& out,
                     const RunOptions& options);

// Zones ranked by priority (sort 1: by value, larger first; 2: larger total
// area first; 3: smaller total area first; ties by value): each valid cell
// takes the highest-ranked value of its 3 x 3 neighbourhood (expand), then
// the lowest-ranked one (shrink); two way repeats it shrink first.
OpResult CleanBoundaries(const Operand& input, int32_t sort, bool twoWay, const OutputTarget& out,
                         const RunOptions& options);

// The foreground (cells that are not the background: NoData, or 0 and
// NoData) thinned to lines one cell wide by alternating sub-iterations that
// peel border cells whose removal keeps connectivity; skeleton cells keep
// their value, peeled cells become background. filter: isolated cells are
// dropped and one-cell holes filled first. maximumThickness (map units):
// at most that half-width is peeled.
OpResult ThinLines(const Operand& input, bool noDataBackground, bool filter, std::optional<double> maximumThickness,
                   const OutputTarget& out, const RunOptions& options);

// The zone values as a tool hands them: "3;5", "3 5", "3,5", a number, or
// an array of numbers. Every one a whole number.
std::vector<int64_t> ZoneValuesOf(const VARIANT* v);

}  // namespace quor::raster
