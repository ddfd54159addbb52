#pragma once
// Evaluation of one parsed expression: the tree is compiled into a short
// program of whole-block steps over registers, which the raster engine's
// core runs block by block (in parallel) over the expression's rasters.
// Operators and functions that need whole rasters (the combinatorial ones
// and COMBINE) are computed first into temporary rasters.
#include "platform/host/mapalgebra/statement.h"
#include "platform/host/rasterops/type_rules.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace quor::mapalgebra {

struct RasterRef {
  std::string path;
  int band = 1;
};

struct EvalContext {
  // A reference name to its raster; false when nothing is bound to it.
  std::function<bool(const std::wstring& name, RasterRef* out)> resolve;
  raster::RunOptions options;  // options.grid: the grid when no raster is named
  raster::PassProgress pass;   // the statement's share of the run
  std::string tempFolder;      // where intermediate rasters are written
  // A named raster (path, band) to its copy on the analysis grid; names not
  // in it are read as they are.
  std::map<std::pair<std::string, int>, RasterRef> placed;
};

// Writes the expression's raster to out. Throws raster::OpError for data
// that cannot be read or grids that differ, StatementError for a name that
// is bound to nothing or a call with the wrong number of arguments.
raster::OpResult EvaluateToRaster(const Node& expression, const EvalContext& context, const raster::OutputTarget& out);

// The functions the engine provides, by upper-case name.
bool IsEngineFunction(std::wstring_view upperName);
// "(code) NAME(roles)"; false for a function the engine lacks.
bool FunctionUsage(std::wstring_view name, std::wstring* text);
// Every function name, in table order.
std::vector<std::wstring> EngineFunctionNames();

}  // namespace quor::mapalgebra
