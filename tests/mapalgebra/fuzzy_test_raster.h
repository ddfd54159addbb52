/*
 * Writes small rasters, evaluates one map-algebra statement over them and returns the resulting
 * cells with a validity flag for each. A test writes its inputs first, binds the returned paths to
 * reference names in Run, then hands the result to ExpectCells. The files share one scratch folder
 * held by the EngineScratch object, so the paths are meant for use while that object lives. NaN
 * stands for NoData both in the values to write and in the expected ones.
 */
#pragma once
// Tiny one-row rasters for running the fuzzy and rescale statements through
// the host's map-algebra engine, and reading the cells back.
#include "platform/basalt/string.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/statement.h"
#include "tests/support/scratch_folder.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fuzzytest {

// The two vectors run in parallel. A NoData cell keeps its raw number in values, so look at valid
// first; both are empty when a run stopped before its output was read.
struct Cells {
  std::vector<double> values;
  std::vector<bool> valid;
};

// Not copyable, since a copy would carry the same folder path and run count and so write to the
// same output names.
class EngineScratch {
 public:
  EngineScratch() : folder_(scratch_.path().string()) { GDALAllRegister(); }
  EngineScratch(const EngineScratch&) = delete;
  EngineScratch& operator=(const EngineScratch&) = delete;

  // A one-row raster of the values; NaN cells are NoData (-9999).
  std::string Write(const std::string& name, const std::vector<double>& values, GDALDataType type = GDT_Float32) {
    // The name alone decides the path, so writing the same name again replaces the earlier raster.
    const std::string path = folder_ + "/" + name + ".tif";
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), static_cast<int>(values.size()), 1, 1, type, nullptr);
    if (!ds) return std::string();
    // Unit cells with the upper left corner at (0, 1) and a negative row height; the optional
    // analysis grid in Run uses the same numbers, so both line up.
    double gt[6] = {0, 1, 0, 1, 0, -1};
    GDALSetGeoTransform(ds, gt);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALSetRasterNoDataValue(band, -9999);
    // Work on a copy, because NaN has to become the NoData number: an integer band cannot hold
    // NaN. A real value of -9999 would read back as NoData too.
    std::vector<double> cells(values);
    for (double& v : cells)
      if (std::isnan(v)) v = -9999;
    CPLErr err = GDALRasterIO(band, GF_Write, 0, 0, static_cast<int>(cells.size()), 1, cells.data(),
                              static_cast<int>(cells.size()), 1, GDT_Float64, 0, 0);
    // Closing flushes the cells to disk, which must happen before the path is handed to a reader.
    // The write result is checked afterwards so that the dataset is closed on failure as well.
    GDALClose(ds);
    return err == CE_None ? path : std::string();
  }

  // Runs the expression of the statement with the references bound to the
  // rasters written before; gridCols > 0 gives a one-row analysis grid for
  // expressions that name no raster. An error fails the test.
  Cells Run(const String& statement, const std::vector<std::pair<std::wstring, std::string>>& refs,
            int32_t gridCols = 0) {
    Cells cells;
    // Numbered from out1.tif upwards, so a later run cannot read back the output of an earlier
    // one.
    const std::string out = folder_ + "/out" + std::to_string(++runs_) + ".tif";
    try {
      auto statements = quor::mapalgebra::ParseStatements(statement.str(), quor::mapalgebra::IsEngineFunction);
      if (statements.size() != 1) {
        // ADD_FAILURE instead of ASSERT, because the fatal macros need a function returning void
        // and this one returns Cells.
        ADD_FAILURE() << "not one statement";
        return cells;
      }
      quor::mapalgebra::EvalContext ctx;
      ctx.tempFolder = folder_;
      if (gridCols > 0) {
        quor::raster::Grid grid;
        grid.cols = gridCols;
        grid.rows = 1;
        grid.geotransform = {0, 1, 0, 1, 0, -1};
        ctx.options.grid = grid;
      }
      // Names are compared in upper case on both sides, so the case used in the statement doesn't
      // matter. An unbound name returns false, which tells the engine that it is unknown.
      ctx.resolve = [&](const std::wstring& name, quor::mapalgebra::RasterRef* ref) {
        for (const auto& [n, path] : refs)
          if (quor::mapalgebra::UpperName(n) == quor::mapalgebra::UpperName(name)) {
            ref->path = path;
            ref->band = 1;
            return true;
          }
        return false;
      };
      quor::raster::OutputTarget target;
      target.path = out;
      // Only the expression is evaluated. The name on the left of the statement plays no part, and
      // the result goes to the target path.
      quor::mapalgebra::EvaluateToRaster(*statements[0].expression, ctx, target);
    } catch (const quor::mapalgebra::StatementError& e) {
      ADD_FAILURE() << "statement error at " << e.position() << ": " << String(e.message()).ToUtf8().value_or("?")
                    << " in " << statement.ToUtf8().value_or("?");
      return cells;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << " in " << statement.ToUtf8().value_or("?");
      return cells;
    }
    GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
    if (!ds) {
      ADD_FAILURE() << "no output";
      return cells;
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const int n = GDALGetRasterXSize(ds);
    cells.values.resize(n);
    if (GDALRasterIO(band, GF_Read, 0, 0, n, 1, cells.values.data(), n, 1, GDT_Float64, 0, 0) != CE_None)
      ADD_FAILURE() << "unreadable output";
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    // NaN needs its own test because it compares unequal to everything, a NaN NoData value
    // included.
    for (double v : cells.values) cells.valid.push_back(!(hasNoData && v == noData) && !std::isnan(v));
    GDALClose(ds);
    return cells;
  }

 private:
  // Must stay declared before folder_: members are initialised in declaration order, and the
  // constructor reads the path from here.
  gpzu::test::ScratchFolder scratch_{"fuzzy-engine"};
  std::string folder_;
  int runs_ = 0;
};

// Float output cells against the formula: within a few single-precision
// steps of the expected value.
inline void ExpectCells(const Cells& got, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(got.values.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_FALSE(got.valid[i]) << what << ": cell " << i << " should be NoData, is " << got.values[i];
      continue;
    }
    ASSERT_TRUE(got.valid[i]) << what << ": cell " << i << " is NoData, expected " << expected[i];
    // Absolute up to a magnitude of 1 and relative above it: 4e-7 for a grade of 0.5, 8e-6 for a
    // value of 20. A single-precision step just above 1 is about 1.2e-7.
    const double tolerance = 4e-7 * std::max(1.0, std::fabs(expected[i]));
    EXPECT_NEAR(got.values[i], expected[i], tolerance) << what << ": cell " << i;
  }
}

}  // namespace fuzzytest
