#pragma once
// Surface hydrology on D8 flow directions, each operation on whole bands.
// Codes: 1 east, 2 south-east, 4 south, 8 south-west, 16 west, 32
// north-west, 64 north, 128 north-east; any other value (0 among them) is a
// cell that passes its flow to no neighbour. Cell by cell rules:
// docs/raster-operators.md, "Hydrology operator".
//
// References: Fill is the priority flood of Barnes, Lehman and Mulla
// (2014, "Priority-Flood: An optimal depression-filling and
// watershed-labeling algorithm"); flow direction is the D8 steepest descent
// of O'Callaghan and Mark (1984) with flats drained towards their outlets
// as Jenson and Domingue (1988) do; stream order is Strahler's (1957) or
// Shreve's (1966) magnitude.
#include "platform/host/rasterops/type_rules.h"

#include <optional>
#include <string>

namespace quor::raster {

// zLimit: a depression deeper than this (its spill level less its lowest
// cell) is left as it is.
OpResult FillSinks(const Operand& surface, std::optional<double> zLimit, const OutputTarget& out,
                   const RunOptions& options);
// drop: where the drop raster goes (null: none wanted); forceFlow: every
// cell on the raster's edge flows off it.
OpResult FlowDirectionD8(const Operand& surface, bool forceFlow, const OutputTarget& out,
                         const OutputTarget* drop, const RunOptions& options);
// weight: none counts each cell as 1; integer: 32-bit integer cells.
OpResult FlowAccumulationD8(const Operand& direction, const std::optional<Operand>& weight, bool integer,
                            const OutputTarget& out, const RunOptions& options);
// downstream: the path from each cell to where its flow ends; else the
// longest path from the top of the cell's catchment down to it.
OpResult FlowLengthD8(const Operand& direction, bool downstream, const std::optional<Operand>& weight,
                      const OutputTarget& out, const RunOptions& options);
OpResult SinkGroups(const Operand& direction, const OutputTarget& out, const RunOptions& options);
OpResult Basins(const Operand& direction, const OutputTarget& out, const RunOptions& options);
OpResult WatershedsOf(const Operand& direction, const Operand& pourPoints, const OutputTarget& out,
                      const RunOptions& options);
// snapDistance in map units.
OpResult SnapPourPoints(const Operand& pourPoints, const Operand& accumulation, double snapDistance,
                        const OutputTarget& out, const RunOptions& options);
OpResult StreamLinks(const Operand& stream, const Operand& direction, const OutputTarget& out,
                     const RunOptions& options);
// order: 1 Strahler, 2 Shreve.
OpResult StreamOrders(const Operand& stream, const Operand& direction, int32_t order, const OutputTarget& out,
                      const RunOptions& options);

// Each stream link as a polyline through its cell centres, from its first
// cell to the cell its flow enters (the next link's first cell), with the
// fields "arcid", "grid_code", "from_node" and "to_node". path: a new
// Shapefile (.shp), GeoPackage (.gpkg, or "<file>.gpkg/<layer>") or GeoJSON
// (.geojson) file; removed again when the run then fails. simplify: only the vertices where the
// line turns are kept.
void StreamPolylines(const Operand& stream, const Operand& direction, bool simplify, const std::string& path,
                     const RunOptions& options);

}  // namespace quor::raster
