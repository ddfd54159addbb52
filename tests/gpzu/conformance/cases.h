#pragma once
// A tool's small valid case for the conformance suite: the words of one
// `gpzu run` that must succeed on the suite's inputs (inputs.h), and the
// outputs it must make. Every tool of the class table has a case or says
// why it cannot join.
//
// In the words, "{in}" stands for the folder of the inputs and "{out}" for
// a fresh folder of outputs; the run's current folder is a third folder of
// its own.
#include <map>
#include <string>
#include <vector>

namespace gpzu::conformance {

struct ToolCase {
  // The tool's name as `gpzu run` takes it ("Plus").
  std::string tool = {};
  // name=value words and --env settings; never --overwrite (the suite adds it).
  std::vector<std::string> args = {};
  // The files or layers the run makes, as named in args ("{out}/slope.tif",
  // "{out}/cm.dbf", "{out}/acc.gpkg/points"), each checked to open in the
  // format its name says.
  std::vector<std::string> outputs = {};
  // Earlier runs (the words after `gpzu run`) that make inputs of this case
  // into {in}: a classifier definition file, a flow direction raster.
  std::vector<std::vector<std::string>> setup = {};
  // Further input files written into {in} before the run: name and content
  // (a remap table, a kernel file).
  std::map<std::string, std::string> files = {};
  // The case reads or writes features or tables: it is also run with every
  // "{in}/NAME.shp" of its words given as "{in}/NAME.gpkg" and as
  // "{in}/layers.gpkg/NAME", and every feature or table output as a
  // GeoPackage.
  bool features = false;
  // Not empty: why the tool cannot join the table, said by the test.
  std::string whyNot = {};
  // Not empty: why the GeoPackage variant (every NAME.gpkg) or the layer
  // variant (file.gpkg/NAME) of a features case cannot pass yet; the other
  // runs of the case still do.
  std::string gpkgWhyNot = {};
  std::string layerWhyNot = {};
};

// The cases of each family; the suite joins them and checks that each tool
// of the class table has exactly one.
std::vector<ToolCase> MapAlgebraCases();      // math, logical, conditional, local, reclass, overlay, map algebra
std::vector<ToolCase> ClassificationCases();  // segmentation, trainers, classify, accuracy
std::vector<ToolCase> EngineCases();          // Viewshed2, LocateRegions, the internal classes
std::vector<ToolCase> CatalogueCases();       // the catalogue's tools

}  // namespace gpzu::conformance
