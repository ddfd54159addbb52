/*
 * Samples raster bands at point positions and writes the results to point layers or tables.
 * BandSampler turns map coordinates into cell positions through an inverted geotransform and reads
 * one cell at a time; its three sampling methods share Cell for bounds and missing data, so an
 * empty optional means "no value here" throughout. The writing functions bring points into a
 * raster's reference system when both systems are known and differ, then store the sample or a
 * null. Values go to a new point file, into the existing point features, or into a plain table.
 * Changes to existing points are arranged to be undone on failure, by a transaction or by renaming
 * files back.
 */
#include "platform/host/rasterops/extraction/point_values.h"

#include "platform/host/data/drivers.h"
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/host/rasterops/vector_output.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace quor::raster {

void BandSampler::Close::operator()(GDALDataset* d) const { GDALClose(d); }

// The name is the file's stem, with the band number added on request: band 2 of /d/dem.tif is
// "dem" or "dem_2". Construction throws unless the file opens, the band exists and the
// geotransform can be inverted, so the other methods need not test for these.
BandSampler::BandSampler(const std::string& path, int band, bool nameTheBand)
    : name_(std::filesystem::path(path).stem().string() + (nameTheBand ? "_" + std::to_string(band) : "")) {
  GDALAllRegister();
  ds_.reset(GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                                               nullptr)));
  if (!ds_) throw OpError(E_INVALIDARG, "The raster '" + path + "' cannot be read.");
  // The band belongs to the dataset and is usable only as long as ds_ stays open.
  band_ = ds_->GetRasterBand(band);
  if (!band_) throw OpError(E_INVALIDARG, "The raster '" + path + "' has no band " + std::to_string(band) + ".");
  double gt[6];
  // The inverse maps map coordinates to fractional columns and rows, which is the direction
  // sampling needs. A raster without a geotransform is refused here.
  if (ds_->GetGeoTransform(gt) != CE_None || !GDALInvGeoTransform(gt, inverse_))
    throw OpError(E_INVALIDARG, "The raster '" + path + "' has no usable cell grid.");
  cols_ = ds_->GetRasterXSize();
  rows_ = ds_->GetRasterYSize();
  int has = 0;
  // GDAL returns a number even when the band has no nodata value, so the flag must be kept along
  // with it.
  noData_ = band_->GetNoDataValue(&has);
  hasNoData_ = has != 0;
  const GDALDataType t = band_->GetRasterDataType();
  // GDAL counts complex integers as integers too; the second test keeps them out.
  integer_ = GDALDataTypeIsInteger(t) && !GDALDataTypeIsComplex(t);
}

BandSampler::~BandSampler() = default;

// The pointer belongs to the dataset and is null when the raster has no reference system; callers
// test for that before comparing systems.
const OGRSpatialReference* BandSampler::Reference() const { return ds_->GetSpatialRef(); }

// The results are a fractional column (px) and row (py) counted from the grid's corner. With
// origin (100, 200) and north-up cells of 10, the point (125, 185) gives px 2.5 and py 1.5, the
// centre of column 2, row 1.
void BandSampler::Locate(double x, double y, double* px, double* py) const {
  *px = inverse_[0] + x * inverse_[1] + y * inverse_[2];
  *py = inverse_[3] + x * inverse_[4] + y * inverse_[5];
}

// Takes the row first, while RasterIO takes the column first. Positions off the grid are an
// ordinary empty result, so callers may ask for neighbours beyond the edge; a failed read throws
// instead.
std::optional<double> BandSampler::Cell(int64_t row, int64_t col) const {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return std::nullopt;
  double v = 0;
  if (band_->RasterIO(GF_Read, static_cast<int>(col), static_cast<int>(row), 1, 1, &v, 1, 1, GDT_Float64, 0, 0) !=
      CE_None)
    throw OpError(E_FAIL, "A cell of the raster '" + name_ + "' cannot be read: " + CPLGetLastErrorMsg());
  // NaN needs its own test because it equals nothing, not even a nodata value that is itself NaN.
  if (std::isnan(v) || (hasNoData_ && v == noData_)) return std::nullopt;
  return v;
}

std::optional<double> BandSampler::Nearest(double x, double y) const {
  double px = 0, py = 0;
  Locate(x, y, &px, &py);
  // Casting a NaN or an infinity to an integer is undefined, so such positions are turned away
  // first.
  if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
  // floor rather than truncation: a px of -0.3 must become column -1, off the grid, and not column
  // 0.
  return Cell(static_cast<int64_t>(std::floor(py)), static_cast<int64_t>(std::floor(px)));
}

// Finds the upper left of the four cells whose centres surround the point, and the point's
// fractions of the way to the next column and row. The returned row and column may be -1 at the
// grid's edge, so they must be read through Cell.
bool BandSampler::Around(double x, double y, int64_t* row, int64_t* col, double* fx, double* fy) const {
  double px = 0, py = 0;
  Locate(x, y, &px, &py);
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  // The cell holding the point must have data itself; otherwise the interpolating methods would
  // fill nodata areas from their neighbours.
  if (!Cell(static_cast<int64_t>(std::floor(py)), static_cast<int64_t>(std::floor(px)))) return false;
  // Centres lie at half positions, so the shift by 0.5 puts them on whole numbers. For px 2.2 and
  // py 1.9, u is 1.7 and v is 1.4: column 1, row 1, fx 0.7, fy 0.4.
  const double u = px - 0.5, v = py - 0.5;
  *col = static_cast<int64_t>(std::floor(u));
  *row = static_cast<int64_t>(std::floor(v));
  *fx = u - static_cast<double>(*col);
  *fy = v - static_cast<double>(*row);
  return true;
}

// Averages the four surrounding cells by nearness, leaving out those without data and dividing by
// the weight that remains. The cell holding the point is one of the four and weighs at least 0.25.
std::optional<double> BandSampler::Bilinear(double x, double y) const {
  int64_t r0 = 0, c0 = 0;
  double fx = 0, fy = 0;
  if (!Around(x, y, &r0, &c0, &fx, &fy)) return std::nullopt;
  double sum = 0, weights = 0;
  for (int dr = 0; dr <= 1; ++dr)
    for (int dc = 0; dc <= 1; ++dc) {
      // With fx 0.7 and fy 0.4 the weights are 0.18 and 0.42 in the first row, 0.12 and 0.28 in
      // the second. If the last cell is missing, the sum is divided by 0.72.
      const double w = (dc ? fx : 1 - fx) * (dr ? fy : 1 - fy);
      // A point exactly on a centre line gives its far neighbours weight 0; skipping them saves
      // the reads.
      if (w <= 0) continue;
      if (auto cell = Cell(r0 + dr, c0 + dc)) sum += w * *cell, weights += w;
    }
  if (!(weights > 0)) return std::nullopt;
  return sum / weights;
}

int BandSampler::BandCount() const { return ds_->GetRasterCount(); }

// Weighs the sixteen cells around the point. Some weights are negative, so the result can lie
// outside the range of the cells read.
std::optional<double> BandSampler::Cubic(double x, double y) const {
  int64_t r1 = 0, c1 = 0;
  double fx = 0, fy = 0;
  if (!Around(x, y, &r1, &c1, &fx, &fy)) return std::nullopt;
  // Keys' kernel with a = -0.5 at the distances of the four centres.
  auto kernel = [](double t) {
    // The kernel is symmetric, so only the distance counts. At fx 0.5 the four columns get
    // -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1; that is why the sum below needs no
    // division.
    t = std::abs(t);
    if (t <= 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0.0;
  };
  double sum = 0;
  // Around gives the second of the four rows and columns, hence the offsets from -1 to 2.
  for (int dr = -1; dr <= 2; ++dr)
    for (int dc = -1; dc <= 2; ++dc) {
      auto cell = Cell(r1 + dr, c1 + dc);
      // One missing cell, by nodata or by the raster's edge, would leave the weights short of 1,
      // so the whole point falls back to the bilinear result.
      if (!cell) return Bilinear(x, y);
      sum += kernel(dc - fx) * kernel(dr - fy) * *cell;
    }
  return sum;
}

namespace {

struct CloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

// Text is tested first, so a column flagged as both text and integer becomes text.
OGRFieldType FieldTypeOf(const TableColumn& c) {
  return c.isText ? OFTString : c.isInteger ? OFTInteger64 : OFTReal;
}

}  // namespace

// Writes a new point file with the input's fields, the sampled value and, when a table is given,
// the attributes of the value's row. Each input feature gives one output feature, with a null
// value where nothing could be sampled.
void WriteValuesToPoints(const BandSampler& raster, const PointValuesSpec& spec) {
  const data::VectorInput source = ReadFeatureLayer(spec.pointsPath);
  OGRLayer* in = source.layer();
  // wkbFlatten drops the Z and M variants, so these are caught as well. A layer may also declare
  // no specific type, which is why each feature is checked again below.
  if (wkbFlatten(in->GetGeomType()) == wkbMultiPoint)
    throw OpError(E_INVALIDARG, "The point features are multipoints; single points are needed.");

  NewVectorFile file(spec.output, "point");
  const OGRSpatialReference* pointsSrs = in->GetSpatialRef();
  OGRLayer* out = file.get()->CreateLayer(file.layer().c_str(), const_cast<OGRSpatialReference*>(pointsSrs), wkbPoint, nullptr);
  if (!out) throw OpError(E_FAIL, std::string("The point layer cannot be made: ") + CPLGetLastErrorMsg());
  OGRFeatureDefn* inDefn = in->GetLayerDefn();
  // The input's fields come first, so that SetFrom finds them by name in the output.
  for (int i = 0; i < inDefn->GetFieldCount(); ++i) file.AddField(out, inDefn->GetFieldDefn(i), "the point output");
  auto addField = [&](const std::string& name, OGRFieldType type) {
    OGRFieldDefn f(name.c_str(), type);
    file.AddField(out, &f, "the point output");
    // A new field goes last, so its index is the count after adding, less one.
    return out->GetLayerDefn()->GetFieldCount() - 1;
  };
  // Interpolation can give fractions even between integer cells, so only nearest sampling keeps
  // the integer type.
  const int valueField = addField(spec.valueField, raster.IntegerCells() && !spec.bilinear ? OFTInteger64 : OFTReal);
  // The pairs are needed because a skipped column shifts the positions. With three input fields
  // and table columns Value, Count and Name, the value is field 3 and the pairs are (1, 4) and (2,
  // 5).
  std::vector<std::pair<int, int>> appended;  // table column, output field
  if (spec.attributes)
    for (size_t c = 0; c < spec.attributes->columns.size(); ++c) {
      const TableColumn& col = spec.attributes->columns[c];
      if (EqualsIgnoreCase(col.name, "Value")) continue;
      appended.emplace_back(static_cast<int>(c), addField(col.name, FieldTypeOf(col)));
    }

  // Points into the raster's reference when both are known and differ.
  std::unique_ptr<OGRCoordinateTransformation> toRaster;
  const OGRSpatialReference* rasterSrs = raster.Reference();
  // toRaster stays null when the systems are the same or one is unknown; the coordinates are then
  // used as they stand.
  if (pointsSrs && rasterSrs && !pointsSrs->IsSame(rasterSrs)) {
    toRaster.reset(OGRCreateCoordinateTransformation(pointsSrs, rasterSrs));
    if (!toRaster) throw OpError(E_INVALIDARG, "The points cannot be brought into the raster's coordinate system.");
  }
  in->ResetReading();
  for (;;) {
    std::unique_ptr<OGRFeature> f(in->GetNextFeature());
    if (!f) break;
    // Built from the output's definition after the last field was added, so valueField and the
    // appended indexes are valid in it.
    OGRFeature copy(out->GetLayerDefn());
    if (copy.SetFrom(f.get(), TRUE) != OGRERR_NONE) throw OpError(E_FAIL, "A feature cannot be copied.");
    const OGRGeometry* g = f->GetGeometryRef();
    std::optional<double> value;
    if (g && !g->IsEmpty()) {
      if (wkbFlatten(g->getGeometryType()) != wkbPoint)
        throw OpError(E_INVALIDARG, "A feature of the input is not a point.");
      double x = g->toPoint()->getX(), y = g->toPoint()->getY();
      // Transform overwrites x and y, which are local copies; the written geometry keeps the
      // input's coordinates. A point that cannot be transformed keeps an empty value.
      if (!toRaster || toRaster->Transform(1, &x, &y)) value = spec.bilinear ? raster.Bilinear(x, y) : raster.Nearest(x, y);
    }
    if (value) {
      if (raster.IntegerCells() && !spec.bilinear)
        copy.SetField(valueField, static_cast<GIntBig>(std::llround(*value)));
      else
        copy.SetField(valueField, *value);
    } else {
      copy.SetFieldNull(valueField);
    }
    // The table is consulted only when there is a value. Where no row is found, the appended
    // fields stay unset.
    if (const auto* row = value && spec.attributes ? spec.attributes->RowFor(*value) : nullptr)
      for (auto [c, field] : appended) {
        const FieldValue& fv = (*row)[static_cast<size_t>(c)];
        if (fv.isNull) copy.SetFieldNull(field);
        else if (fv.isText) copy.SetField(field, fv.text.c_str());
        else copy.SetField(field, fv.number);
      }
    file.Write(out, &copy);
  }
  // Reached only after the last feature is written; an exception on the way skips it.
  file.Keep();
}

}  // namespace quor::raster

namespace quor::raster {

namespace {

// Used both to create a field and to choose how its value is stored, so the two cannot disagree.
OGRFieldType AddedType(const BandSampler& raster, bool bilinear) {
  return raster.IntegerCells() && !bilinear ? OFTInteger64 : OFTReal;
}

// The value of each field at a feature's point, into the feature.
void SetValues(OGRFeature& feature, const std::vector<AddedField>& fields, const std::vector<int>& indexes,
               const std::vector<std::unique_ptr<OGRCoordinateTransformation>>& toRaster, bool bilinear) {
  // fields, indexes and toRaster run in parallel: entry k of each belongs to the same raster. A
  // missing or empty geometry gives nulls, while any other non-point geometry throws.
  const OGRGeometry* g = feature.GetGeometryRef();
  const bool point = g && !g->IsEmpty() && wkbFlatten(g->getGeometryType()) == wkbPoint;
  if (g && !g->IsEmpty() && !point) throw OpError(E_INVALIDARG, "A feature of the input is not a point.");
  for (size_t k = 0; k < fields.size(); ++k) {
    std::optional<double> value;
    if (point) {
      // Read afresh for each raster, because Transform leaves x and y in the previous raster's
      // system.
      double x = g->toPoint()->getX(), y = g->toPoint()->getY();
      if (!toRaster[k] || toRaster[k]->Transform(1, &x, &y))
        value = bilinear ? fields[k].raster->Bilinear(x, y) : fields[k].raster->Nearest(x, y);
    }
    if (!value)
      feature.SetFieldNull(indexes[k]);
    else if (AddedType(*fields[k].raster, bilinear) == OFTInteger64)
      feature.SetField(indexes[k], static_cast<GIntBig>(std::llround(*value)));
    else
      feature.SetField(indexes[k], *value);
  }
}

std::vector<std::unique_ptr<OGRCoordinateTransformation>> Transforms(const OGRSpatialReference* from,
                                                                      const std::vector<AddedField>& fields) {
  std::vector<std::unique_ptr<OGRCoordinateTransformation>> out;
  for (const AddedField& f : fields) {
    const OGRSpatialReference* to = f.raster->Reference();
    std::unique_ptr<OGRCoordinateTransformation> t;
    if (from && to && !from->IsSame(to)) {
      t.reset(OGRCreateCoordinateTransformation(from, to));
      if (!t) throw OpError(E_INVALIDARG, "The points cannot be brought into the coordinate system of " +
                                              f.raster->Name() + ".");
    }
    // A null entry is stored too, meaning no conversion; leaving it out would shift the entries
    // after it against their fields.
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<int> AddFields(OGRLayer* layer, const std::vector<AddedField>& fields, bool bilinear) {
  std::vector<int> indexes;
  for (const AddedField& f : fields) {
    // Looked up in the layer as it grows, so this also catches two rasters asking for the same
    // name. OGR compares field names without regard to case.
    if (layer->GetLayerDefn()->GetFieldIndex(f.name.c_str()) >= 0)
      throw OpError(E_INVALIDARG, "The point features have a field " + f.name + " already.");
    OGRFieldDefn d(f.name.c_str(), AddedType(*f.raster, bilinear));
    if (layer->CreateField(&d, FALSE) != OGRERR_NONE)
      throw OpError(E_FAIL, "The field " + f.name + " cannot be added: " + CPLGetLastErrorMsg());
    // Checked after creation because a format may alter a name; dBASE, for one, holds ten
    // characters.
    if (FAILED(data::CheckFieldNameKept(layer, f.name, "the point features")))
      throw OpError(E_INVALIDARG, data::LastErrorMessage());
    indexes.push_back(layer->GetLayerDefn()->GetFieldCount() - 1);
  }
  return indexes;
}

// One file of a shapefile moved to another name, and back on failure.
struct Move {
  std::filesystem::path from, to;
};

// New fields and values share one transaction, so a failure in either takes back both.
void AddToGeoPackage(GDALDataset& ds, OGRLayer* layer, const std::vector<AddedField>& fields, bool bilinear) {
  if (ds.StartTransaction() != OGRERR_NONE)
    throw OpError(E_FAIL, std::string("The GeoPackage cannot start a transaction: ") + CPLGetLastErrorMsg());
  try {
    const auto toRaster = Transforms(layer->GetSpatialRef(), fields);
    // The fields must exist before the features are read, so that each feature carries the new
    // definition and the indexes fit it.
    const auto indexes = AddFields(layer, fields, bilinear);
    layer->ResetReading();
    // Reading ends before the first update, so the cursor never runs over rows being changed. The
    // cost is holding the whole layer in memory.
    std::vector<std::unique_ptr<OGRFeature>> features;
    for (;;) {
      std::unique_ptr<OGRFeature> f(layer->GetNextFeature());
      if (!f) break;
      features.push_back(std::move(f));
    }
    for (auto& f : features) {
      SetValues(*f, fields, indexes, toRaster, bilinear);
      if (layer->SetFeature(f.get()) != OGRERR_NONE)
        throw OpError(E_FAIL, std::string("A point cannot be updated: ") + CPLGetLastErrorMsg());
    }
    if (ds.CommitTransaction() != OGRERR_NONE)
      throw OpError(E_FAIL, std::string("The GeoPackage cannot be written: ") + CPLGetLastErrorMsg());
  } catch (...) {
    // A failed commit comes here as well; the exception then goes on to the caller unchanged.
    ds.RollbackTransaction();
    throw;
  }
}

// Writes a complete copy with the added fields under a temporary name, then swaps it for the
// original by renaming. Until the swap starts, the original files are only read.
void AddToShapefile(const std::string& path, OGRLayer* in, const std::vector<AddedField>& fields, bool bilinear) {
  namespace fs = std::filesystem;
  const fs::path original(path);
  const std::string stem = original.stem().string();
  const std::string tag = ".tmp-" + std::to_string(::getpid());
  // In the original's folder, so the renames stay on one file system. For /d/pts.shp and process
  // 42 this is /d/.pts.tmp-42-new.shp.
  const fs::path written = original.parent_path() / ("." + stem + tag + "-new.shp");
  {
    NewVectorFile file(written.string(), "point");
    OGRLayer* out = file.get()->CreateLayer(stem.c_str(), const_cast<OGRSpatialReference*>(in->GetSpatialRef()),
                                            in->GetGeomType(), nullptr);
    if (!out) throw OpError(E_FAIL, std::string("The points cannot be written again: ") + CPLGetLastErrorMsg());
    OGRFeatureDefn* defn = in->GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i) file.AddField(out, defn->GetFieldDefn(i), "the point features");
    const auto toRaster = Transforms(in->GetSpatialRef(), fields);
    const auto indexes = AddFields(out, fields, bilinear);
    in->ResetReading();
    for (;;) {
      std::unique_ptr<OGRFeature> f(in->GetNextFeature());
      if (!f) break;
      OGRFeature copy(out->GetLayerDefn());
      if (copy.SetFrom(f.get(), TRUE) != OGRERR_NONE) throw OpError(E_FAIL, "A point cannot be copied.");
      SetValues(copy, fields, indexes, toRaster, bilinear);
      file.Write(out, &copy);
    }
    // The block ends the life of the file object here, before its files are renamed.
    file.Keep();
  }
  // The companions: the old ones set aside, the new ones moved in, the old
  // ones removed last.
  std::vector<Move> asideMoves, inMoves;
  // Renames report through ec instead of throwing, which gives undo its turn before an exception
  // leaves.
  std::error_code ec;
  auto undo = [&] {
    // The new files must leave the original names before the old ones return to them, so the moves
    // are reversed last to first.
    for (auto it = inMoves.rbegin(); it != inMoves.rend(); ++it) fs::rename(it->to, it->from, ec);
    for (auto it = asideMoves.rbegin(); it != asideMoves.rend(); ++it) fs::rename(it->to, it->from, ec);
    data::DeleteDatasetFiles(written.string());
  };
  // A bare name such as pts.shp has an empty parent path, which cannot be listed as a folder.
  const fs::path folder = original.parent_path().empty() ? fs::path(".") : original.parent_path();
  // The old files are the Shapefile's own, as GDAL lists them: another
  // dataset of the same name beside it (pts.gpkg, pts.tif) is no part of it.
  std::vector<fs::path> olds, news;
  for (const std::string& f : data::DatasetFileList(path))
    if (fs::path(f).stem() == original.stem()) olds.emplace_back(f);
  // The list is complete before anything is renamed, so the moves do not disturb the directory
  // walk. A match looks like .pts.tmp-42-new.dbf.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const fs::path p = e.path();
    if (p.stem() == written.stem() && p.has_extension()) news.push_back(p);
  }
  // An old companion is set aside even if the new copy has none with its extension, so it does not
  // linger beside the new files.
  for (const fs::path& p : olds) {
    const fs::path aside = folder / ("." + stem + tag + "-old" + p.extension().string());
    fs::rename(p, aside, ec);
    if (ec) {
      undo();
      throw OpError(E_FAIL, "The points " + path + " cannot be replaced: " + ec.message());
    }
    // Recorded only once the rename has succeeded, so undo touches nothing that was not moved.
    asideMoves.push_back({p, aside});
  }
  for (const fs::path& p : news) {
    const fs::path target = folder / (stem + p.extension().string());
    fs::rename(p, target, ec);
    if (ec) {
      undo();
      throw OpError(E_FAIL, "The points " + path + " cannot be replaced: " + ec.message());
    }
    inMoves.push_back({p, target});
  }
  // With the new files in place, a set-aside file that cannot be removed does not fail the run.
  for (const Move& m : asideMoves) fs::remove(m.to, ec);
}

}  // namespace

void AddValuesToPoints(const std::string& pointsPath, const std::vector<AddedField>& fields, bool bilinear) {
  if (fields.empty()) throw OpError(E_INVALIDARG, "No rasters are given.");
  // pointsPath may name a layer inside a file; the format is judged, and the files are replaced,
  // by the file part alone.
  const std::string pointsFile = data::SplitLayerPath(pointsPath).file;
  const bool shapefile = data::VectorDriverForPath(pointsFile) == data::VectorDriverFor("shp");
  // A shapefile is written anew beside itself; any other file is changed in place.
  const data::VectorInput input = ReadFeatureLayer(pointsPath, !shapefile);
  // Both pointers come from input, which must stay alive through the calls below. It is still open
  // while AddToShapefile renames its files, which POSIX allows.
  GDALDataset* ds = input.dataset();
  OGRLayer* layer = input.layer();
  if (wkbFlatten(layer->GetGeomType()) == wkbMultiPoint)
    throw OpError(E_INVALIDARG, "The point features are multipoints; single points are needed.");
  if (shapefile) {
    AddToShapefile(pointsFile, layer, fields, bilinear);
  } else if (ds->TestCapability(ODsCTransactions)) {
    // Taken by any format that reports transactions, not only GeoPackage.
    AddToGeoPackage(*ds, layer, fields, bilinear);
  } else {
    throw OpError(E_INVALIDARG, "The point features '" + pointsPath +
                                    "' cannot take new fields: their format has no transactions, so a failed run "
                                    "could not be undone.");
  }
}

}  // namespace quor::raster

namespace quor::raster {

// Collects the locations first, from raster cells or point features, then writes one row for each
// with its id, its coordinates and one column per raster.
void WriteSampleTable(const std::string& locationsPath, bool locationsAreRaster,
                      const std::vector<const BandSampler*>& rasters, const SampleSpec& spec) {
  if (rasters.empty()) throw OpError(E_INVALIDARG, "No rasters are given to sample.");
  GDALAllRegister();
  // The locations: (id, x, y) in the locations' reference.
  struct Location {
    // The id is a double because it may come from a cell value, a numeric field or a feature id.
    double id, x, y;
  };
  std::vector<Location> locations;
  // Points into source or features, which are declared at this level so that it stays valid until
  // the transformations are made.
  const OGRSpatialReference* from = nullptr;
  std::unique_ptr<GDALDataset, CloseDataset> source;
  data::VectorInput features;
  std::string idName = spec.idField;
  if (locationsAreRaster) {
    source.reset(GDALDataset::FromHandle(
        GDALOpenEx(locationsPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    if (!source) throw OpError(E_INVALIDARG, "The location raster '" + locationsPath + "' cannot be read.");
    double gt[6];
    if (source->GetGeoTransform(gt) != CE_None) throw OpError(E_INVALIDARG, "The location raster has no cell grid.");
    from = source->GetSpatialRef();
    GDALRasterBand* band = source->GetRasterBand(1);
    int has = 0;
    const double noData = band->GetNoDataValue(&has);
    const int cols = source->GetRasterXSize(), rows = source->GetRasterYSize();
    // The raster is read row by row through this buffer; only cells with data become locations.
    std::vector<double> line(static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
      if (band->RasterIO(GF_Read, 0, r, cols, 1, line.data(), cols, 1, GDT_Float64, 0, 0) != CE_None)
        throw OpError(E_FAIL, "The location raster cannot be read.");
      for (int c = 0; c < cols; ++c) {
        if (std::isnan(line[c]) || (has && line[c] == noData)) continue;
        // Half a cell is added to reach the centre. With origin (100, 200) and cells of 10, row 1
        // and column 2 give (125, 185).
        locations.push_back({line[c], gt[0] + (c + 0.5) * gt[1] + (r + 0.5) * gt[2],
                             gt[3] + (c + 0.5) * gt[4] + (r + 0.5) * gt[5]});
      }
    }
    // Cells are named by their raster; a field name has no place here.
    idName = std::filesystem::path(locationsPath).stem().string();
  } else {
    features = ReadFeatureLayer(locationsPath);
    OGRLayer* in = features.layer();
    from = in->GetSpatialRef();
    // Stays -1 when the feature id serves as the id: with no id field given, or with one that
    // names the feature id. A real field called FID or OID takes precedence.
    int idIndex = -1;
    // The feature ids go by their column's name, or by FID and OID.
    const bool byFid = !spec.idField.empty() &&
                       (EqualsIgnoreCase(spec.idField, in->GetFIDColumn()) || EqualsIgnoreCase(spec.idField, "FID") ||
                        EqualsIgnoreCase(spec.idField, "OID")) &&
                       in->GetLayerDefn()->GetFieldIndex(spec.idField.c_str()) < 0;
    if (byFid) idName = spec.idField;
    if (!spec.idField.empty() && !byFid) {
      idIndex = in->GetLayerDefn()->GetFieldIndex(spec.idField.c_str());
      if (idIndex < 0) throw OpError(E_INVALIDARG, "The location features have no field " + spec.idField + ".");
      const OGRFieldType t = in->GetLayerDefn()->GetFieldDefn(idIndex)->GetType();
      if (t != OFTInteger && t != OFTInteger64 && t != OFTReal)
        throw OpError(E_INVALIDARG, "The unique id field " + spec.idField + " is not numeric.");
    } else if (!byFid) {
      idName = "LocationID";
    }
    for (auto& f : *in) {
      const OGRGeometry* g = f->GetGeometryRef();
      // Features without a position get no row at all, unlike the point outputs above, which keep
      // them with nulls.
      if (!g || g->IsEmpty()) continue;
      if (wkbFlatten(g->getGeometryType()) != wkbPoint) throw OpError(E_INVALIDARG, "A location is not a point.");
      const double id = idIndex >= 0 ? f->GetFieldAsDouble(idIndex) : static_cast<double>(f->GetFID());
      locations.push_back({id, g->toPoint()->getX(), g->toPoint()->getY()});
    }
  }

  NewVectorFile file(spec.output, "table", true);
  OGRLayer* out = file.get()->CreateLayer(file.layer().c_str(), nullptr, wkbNone, nullptr);
  if (!out) throw OpError(E_FAIL, std::string("The sample table cannot be made: ") + CPLGetLastErrorMsg());
  // Feature ids and integer fields give integer ids.
  bool idIntegers = !locationsAreRaster;
  if (!locationsAreRaster) {
    OGRLayer* in = features.layer();
    const int k = in ? in->GetLayerDefn()->GetFieldIndex(spec.idField.c_str()) : -1;
    if (k >= 0) idIntegers = in->GetLayerDefn()->GetFieldDefn(k)->GetType() != OFTReal;
  }
  std::vector<std::string> names = {idName, "X", "Y"};
  for (const BandSampler* r : rasters) {
    std::string n = r->Name();
    // Tries _1, _2 and so on until the name is free; the id, X and Y are already taken. Rasters
    // named dem, dem and X become dem, dem_1 and X_1.
    for (int k = 1; std::find(names.begin(), names.end(), n) != names.end(); ++k) n = r->Name() + "_" + std::to_string(k);
    names.push_back(n);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // Raster columns are real whatever the cell type, so the same schema serves each resampling
    // method.
    OGRFieldDefn d(names[i].c_str(), i == 0 && !locationsAreRaster && idIntegers ? OFTInteger64 : OFTReal);
    file.AddField(out, &d, "the sample table");
  }
  std::vector<std::unique_ptr<OGRCoordinateTransformation>> toRaster;
  for (const BandSampler* r : rasters) {
    std::unique_ptr<OGRCoordinateTransformation> t;
    if (from && r->Reference() && !from->IsSame(r->Reference())) {
      t.reset(OGRCreateCoordinateTransformation(from, r->Reference()));
      if (!t) throw OpError(E_INVALIDARG, "The locations cannot be brought into the coordinate system of " + r->Name() + ".");
    }
    // Kept in the order of rasters, null entries included, since the loop below pairs them by
    // index.
    toRaster.push_back(std::move(t));
  }
  for (const Location& l : locations) {
    OGRFeature row(out->GetLayerDefn());
    // Asks the created layer for its type rather than trusting the requested one.
    if (out->GetLayerDefn()->GetFieldDefn(0)->GetType() == OFTInteger64)
      row.SetField(0, static_cast<GIntBig>(l.id));
    else
      row.SetField(0, l.id);
    // X and Y are in the locations' own system; the converted copies below serve only for
    // sampling.
    row.SetField(1, l.x);
    row.SetField(2, l.y);
    for (size_t k = 0; k < rasters.size(); ++k) {
      double x = l.x, y = l.y;
      std::optional<double> v;
      if (!toRaster[k] || toRaster[k]->Transform(1, &x, &y))
        v = spec.resampling == 2 ? rasters[k]->Cubic(x, y)
            : spec.resampling == 1 ? rasters[k]->Bilinear(x, y)
                                   : rasters[k]->Nearest(x, y);
      if (v)
        row.SetField(static_cast<int>(3 + k), *v);
      else
        row.SetFieldNull(static_cast<int>(3 + k));
    }
    file.Write(out, &row);
  }
  file.Keep();
}

}  // namespace quor::raster
