/*
 * Turns a surface into contour lines in a new vector file. SurfaceContours checks its arguments,
 * reads the whole band, scales it by the z factor into an in-memory GDAL raster, then lets GDAL
 * trace that raster straight into the output layer. Levels and the Contour field are therefore in
 * scaled units. Failures are thrown as OpError or through the progress and file helpers, and the
 * file is kept only after the trace succeeds.
 */
#include "platform/host/rasterops/surface/contours.h"

#include "platform/host/rasterops/progress.h"
#include "platform/host/rasterops/vector_output.h"
#include "platform/host/rasterops/whole_band.h"

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <limits>

namespace quor::raster {

namespace {

// Seventeen significant digits let a double survive the trip through GDAL's text options
// unchanged: 0.1 becomes "0.10000000000000001".
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

struct CloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

}  // namespace

void SurfaceContours(const Operand& surface, const ContourLevels& levels, double zFactor, const std::string& path,
                     const RunOptions& options) {
  if (!std::isfinite(zFactor) || zFactor == 0) throw OpError(E_INVALIDARG, "The z factor must be a non-zero number.");
  // Fixed levels take precedence, so the interval is checked only when there are none; the negated
  // test also refuses NaN.
  if (levels.fixed.empty() && !(levels.interval > 0 && std::isfinite(levels.interval)))
    throw OpError(E_INVALIDARG, "The contour interval must be a positive number.");
  if (!std::isfinite(levels.base)) throw OpError(E_INVALIDARG, "The base contour must be a number.");
  for (double v : levels.fixed)
    if (!std::isfinite(v)) throw OpError(E_INVALIDARG, "A contour value is not a number.");
  WholeBand b = ReadWhole(surface, options, {0, 2});
  const Grid& g = b.grid;
  // Too many levels would trace for ever: refuse a range of over a million.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (size_t i = 0; i < b.Cells(); ++i)
    if (b.valid[i]) lo = std::min(lo, b.values[i] * zFactor), hi = std::max(hi, b.values[i] * zFactor);
  // With no valid cell, hi stays below lo and the check is skipped. Heights from 0 to 5000 at
  // interval 0.001 would give 5 million levels and are refused.
  if (levels.fixed.empty() && hi >= lo && (hi - lo) / levels.interval > 1e6)
    throw OpError(E_INVALIDARG, "The contour interval gives more than a million contours over this surface.");

  constexpr double kNoData = -std::numeric_limits<double>::max();
  GDALAllRegister();
  std::unique_ptr<GDALDataset, CloseDataset> mem(
      GetGDALDriverManager()->GetDriverByName("MEM")->Create("", g.cols, g.rows, 1, GDT_Float64, nullptr));
  if (!mem) throw OpError(E_OUTOFMEMORY, "The surface cannot be held for contouring.");
  std::array<double, 6> gt = g.geotransform;
  // The geotransform makes the traced vertices come out in map coordinates rather than in cells.
  mem->SetGeoTransform(gt.data());
  std::vector<double> z(b.Cells());
  for (size_t i = 0; i < z.size(); ++i) z[i] = b.valid[i] ? b.values[i] * zFactor : kNoData;
  GDALRasterBand* band = mem->GetRasterBand(1);
  band->SetNoDataValue(kNoData);
  if (band->RasterIO(GF_Write, 0, 0, g.cols, g.rows, z.data(), g.cols, g.rows, GDT_Float64, 0, 0, nullptr) != CE_None)
    throw OpError(E_FAIL, "The surface cannot be held for contouring.");

  NewVectorFile file(path, "polyline");
  OGRSpatialReference srs;
  const bool hasSrs = !g.wkt.empty() && srs.importFromWkt(g.wkt.c_str()) == OGRERR_NONE;
  // Keeps x as easting or longitude, matching the geotransform, even where the reference's
  // authority puts latitude first.
  if (hasSrs) srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = file.get()->CreateLayer(file.layer().c_str(), hasSrs ? &srs : nullptr, wkbLineString, nullptr);
  if (!layer) throw OpError(E_FAIL, std::string("The contour layer cannot be made: ") + CPLGetLastErrorMsg());
  OGRFieldDefn id("Id", OFTInteger), value("Contour", OFTReal);
  if (layer->CreateField(&id) != OGRERR_NONE || layer->CreateField(&value) != OGRERR_NONE)
    throw OpError(E_FAIL, std::string("The contour fields cannot be added: ") + CPLGetLastErrorMsg());

  CPLStringList opts;
  // These are field positions in the layer, so they depend on Id being created before Contour.
  opts.SetNameValue("ID_FIELD", "0");
  opts.SetNameValue("ELEV_FIELD", "1");
  opts.SetNameValue("NODATA", Number(kNoData).c_str());
  if (!levels.fixed.empty()) {
    std::string list;
    // Levels 10 and 20.5 become "10,20.5".
    for (double v : levels.fixed) list += (list.empty() ? "" : ",") + Number(v);
    opts.SetNameValue("FIXED_LEVELS", list.c_str());
  } else {
    opts.SetNameValue("LEVEL_INTERVAL", Number(levels.interval).c_str());
    opts.SetNameValue("LEVEL_BASE", Number(levels.base).c_str());
  }
  Progress progress(options, {1, 2});
  CPLErrorReset();
  CPLErr err;
  {
    // The contours are written as they are traced.
    data::WriteWatch watch;
    err = GDALContourGenerateEx(band, layer, opts.List(), &Progress::Gdal, &progress);
    // Order matters: a cancelled run also comes back as an error, so cancellation is tested first,
    // then a write failure, and the general tracing error last.
    if (err != CE_None) progress.ThrowIfCancelled();
    if (watch.Failed()) file.ThrowWriteFailure(watch);
  }
  if (err != CE_None) throw OpError(E_FAIL, std::string("The contours cannot be traced: ") + CPLGetLastErrorMsg());
  // Every failure above throws before this call.
  file.Keep();
}

}  // namespace quor::raster
