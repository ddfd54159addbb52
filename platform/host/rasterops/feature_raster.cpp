// Features burnt into rasters and copied for the engine, through GDAL's and
// OGR's own calls (no option made of a name or a value of the input, no
// shell, no SQL).
#include "platform/host/rasterops/feature_raster.h"

#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/error.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/vector_input.h"
#include "platform/host/data/workspace.h"

#include <gdal_alg.h>
#include <gdal_utils.h>
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <climits>
#include <cmath>
#include <limits>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace quor::raster {
namespace {

// Closing writes the last cached blocks, so code that must know whether a file is complete resets
// its pointer first and asks its WriteWatch after that.
struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// The last GDAL message as an ending ": ..." for any sentence, or nothing when there is none. GDAL
// keeps a message until it is reset or replaced, so callers clear it where an older one could be
// mistaken for the cause.
std::string GdalError() {
  const char* m = CPLGetLastErrorMsg();
  return m && *m ? std::string(": ") + m : std::string();
}

// The layer of a feature class opened from a file, and the file's path.
HRESULT SourceOf(IFeatureClass* features, std::string* path, data::VectorInput* source) {
  if (!features) return E_POINTER;
  *path = data::PathOf(features);
  if (path->empty()) return data::Fail(E_NOTIMPL, "Features held in memory cannot be read as a raster here.");
  return data::OpenVectorInput(*path, false, source);
}

// The attribute table of a raster of object ids: one row per feature.
HRESULT WriteFeatureTable(OGRLayer* layer, GDALRasterBand* band) {
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  GDALDefaultRasterAttributeTable rat;
  rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
  // Column 0 holds the object id, so entry c of this list goes to column c + 1. With the fields
  // Name, Value and Area the list holds Name and Area, at columns 1 and 2.
  std::vector<std::pair<int, GDALRATFieldType>> columns;  // feature field, column type
  for (int i = 0; i < defn->GetFieldCount(); ++i) {
    const OGRFieldDefn* f = defn->GetFieldDefn(i);
    if (EQUAL(f->GetNameRef(), "Value")) continue;  // the object id holds that name
    const OGRFieldType t = f->GetType();
    // Integer columns are 32 bits wide, so 64-bit whole numbers go to a real column, exact up to
    // 2^53. Dates, lists and other kinds become text.
    const GDALRATFieldType type =
        t == OFTInteger ? GFT_Integer : t == OFTReal || t == OFTInteger64 ? GFT_Real : GFT_String;
    rat.CreateColumn(f->GetNameRef(), type, GFU_Generic);
    columns.push_back({i, type});
  }
  int row = 0;
  layer->ResetReading();
  for (auto& feature : *layer) {
    const OGRGeometry* g = feature->GetGeometryRef();
    // A feature without a shape burns nothing and gets no row, and row moves on only for those
    // kept. A feature that lies off the grid or under a later one still has its row.
    if (!g || g->IsEmpty()) continue;
    // The cast loses nothing because this runs after the burn, which has already refused object
    // ids outside 32 bits.
    rat.SetValue(row, 0, static_cast<int>(feature->GetFID()));
    for (size_t c = 0; c < columns.size(); ++c) {
      const int field = columns[c].first, column = static_cast<int>(c) + 1;
      // A null field is not written, so the row keeps what the table starts it with: zero or empty
      // text.
      if (!feature->IsFieldSetAndNotNull(field)) continue;
      if (columns[c].second == GFT_Integer) rat.SetValue(row, column, feature->GetFieldAsInteger(field));
      else if (columns[c].second == GFT_Real) rat.SetValue(row, column, feature->GetFieldAsDouble(field));
      else rat.SetValue(row, column, feature->GetFieldAsString(field));
    }
    ++row;
  }
  CPLErrorReset();
  if (band->SetDefaultRAT(&rat) != CE_None)
    return data::Fail(E_FAIL, "Cannot write the attribute table of the rasterized features" + GdalError());
  return S_OK;
}

}  // namespace

// Settles what is burnt, and from it the cell type, before the file is made; then fills the band
// with NoData and burns the features run by run from projected copies. The order at the end
// matters: the last run, the attribute table, the close, and only then the question whether every
// write succeeded.
HRESULT RasterizeOnGrid(IUnknown* input, const data::AnalysisGrid& grid, const std::string& outPath, FeatureBurn burn,
                        bool attributeTable) {
  ComPtr<IFeatureClass> features = ComPtr<IUnknown>(input).As<IFeatureClass>();
  if (auto descriptor = ComPtr<IUnknown>(input).As<IFeatureClassDescriptor>()) {
    descriptor->get_FeatureClass(features.put());
    BSTR field = nullptr;
    descriptor->get_FieldName(&field);
    const std::string name = ToUtf8Lossy(field ? std::wstring(field, SysStringLen(field)) : std::wstring());
    SysFreeString(field);
    // The descriptor's field takes effect only while burn asks for object ids. As that is also the
    // default, a descriptor with a field name wins over a caller who asks for object ids; a field
    // or a constant given by the caller stays.
    if (burn.kind == FeatureBurn::Kind::ObjectId && !name.empty()) burn = FeatureBurn::Field(name);
  }
  std::string path;
  data::VectorInput src;
  HRESULT hr = SourceOf(features.get(), &path, &src);
  if (FAILED(hr)) return hr;
  OGRLayer* layer = src.layer();
  int field = -1;
  // Decides both the cell type and the NoData value. Object ids leave it true and so get 32-bit
  // cells.
  bool wholeNumbers = true;
  if (burn.kind == FeatureBurn::Kind::Field) {
    field = layer->GetLayerDefn()->GetFieldIndex(burn.field.c_str());
    const char* fid = layer->GetFIDColumn();
    // The object id answers to its own name, and to FID where the file has none.
    if (field < 0 && (EQUAL(burn.field.c_str(), fid && *fid ? fid : "FID") || EQUAL(burn.field.c_str(), "OBJECTID"))) {
      // The index stays -1 on this path, so the loop below must go by burn.kind and not by field.
      burn.kind = FeatureBurn::Kind::ObjectId;
    } else if (field < 0) {
      return data::Fail(E_INVALIDARG, "The features '" + path + "' have no field '" + burn.field + "'");
    } else {
      const OGRFieldType t = layer->GetLayerDefn()->GetFieldDefn(field)->GetType();
      if (t != OFTInteger && t != OFTInteger64 && t != OFTReal)
        return data::Fail(E_INVALIDARG, "The field '" + burn.field + "' of the features '" + path +
                                            "' holds no numbers");
      // A 64-bit integer field counts as numbers but gets Float64 cells, as its values may not fit
      // 32 bits; beyond 2^53 they are rounded.
      wholeNumbers = t == OFTInteger;
    }
  } else if (burn.kind == FeatureBurn::Kind::Constant) {
    // 3.0 gives Int32 cells, 3.5 and 3e9 give Float64. Testing the absolute value against
    // INT32_MAX also keeps out INT32_MIN, which marks NoData in integer cells.
    wholeNumbers = burn.constant == std::trunc(burn.constant) && std::fabs(burn.constant) <= INT32_MAX;
  }

  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!gtiff) return data::Fail(E_FAIL, "No GeoTIFF driver to write '" + outPath + "'");
  DatasetPtr out(gtiff->Create(outPath.c_str(), static_cast<int>(grid.columns), static_cast<int>(grid.rows), 1,
                               wholeNumbers ? GDT_Int32 : GDT_Float64, nullptr));
  if (!out) return data::Fail(E_FAIL, "Cannot write '" + outPath + "'" + GdalError());
  // Blocks go to the file as the cache fills and on closing: a full disk
  // fails the burn naming its folder.
  data::WriteWatch watch;
  // North-up: the origin is the top left corner and the row step is negative, so row r starts at
  // ymax - r * cell.
  double gt[6] = {grid.extent.xmin, grid.cell, 0.0, grid.extent.ymax, 0.0, -grid.cell};
  out->SetGeoTransform(gt);
  const OGRSpatialReference* gridSr = grid.sr ? data::OgrOf(grid.sr.get()) : nullptr;
  if (gridSr && !gridSr->IsEmpty()) out->SetSpatialRef(gridSr);
  GDALRasterBand* band = out->GetRasterBand(1);
  const double noData = wholeNumbers ? static_cast<double>(INT32_MIN) : -std::numeric_limits<double>::max();
  band->SetNoDataValue(noData);
  // The burn only overwrites cells, so this is what makes the untouched ones NoData.
  band->Fill(noData);

  // Lines burn every cell they cross (GDAL's ALL_TOUCHED): a cell a line
  // passes through holds part of it, as a source or a pour point, where the
  // line-drawing default would skip some of the cells it clips. Points and
  // polygons keep the default (the cell a point is in, the cells whose
  // centres a polygon covers). Runs of features of one kind are burnt in
  // their order, so a later feature still wins a cell it shares.
  OGRSpatialReference target;
  // Projected geometries keep a pointer to this object. It is declared before owned so that the
  // geometries are destroyed first.
  if (gridSr) target = *gridSr;
  // These three lists run in step: entry k of geometries is a bare handle to entry k of owned,
  // burnt with entry k of values. The handles are good only as long as owned holds the geometries,
  // so all three are emptied together.
  std::vector<std::unique_ptr<OGRGeometry>> owned;
  std::vector<OGRGeometryH> geometries;
  std::vector<double> values;
  bool runOfLines = false;
  // Burns the run collected so far and empties it. ALL_TOUCHED holds for a whole GDAL call, so
  // lines and other shapes cannot share one. The order polygon, polygon, line, point makes three
  // calls: both polygons, the line, the point.
  auto flush = [&]() -> HRESULT {
    // A layer that begins with a line comes here before anything is collected.
    if (geometries.empty()) return S_OK;
    int bands[1] = {1};
    char allTouched[] = "ALL_TOUCHED=TRUE";
    char* options[] = {allTouched, nullptr};
    CPLErrorReset();
    const CPLErr e =
        GDALRasterizeGeometries(GDALDataset::ToHandle(out.get()), 1, bands, static_cast<int>(geometries.size()),
                                geometries.data(), nullptr, nullptr, values.data(), runOfLines ? options : nullptr,
                                nullptr, nullptr);
    geometries.clear();
    values.clear();
    owned.clear();
    return e == CE_None ? S_OK : data::Fail(E_FAIL, "Cannot rasterize the features '" + path + "'" + GdalError());
  };
  const OGRSpatialReference* own = layer->GetSpatialRef();
  layer->ResetReading();
  for (auto& feature : *layer) {
    const OGRGeometry* g = feature->GetGeometryRef();
    if (!g || g->IsEmpty()) continue;
    double value = burn.constant;
    if (burn.kind == FeatureBurn::Kind::Field) {
      // The cell keeps the value of an earlier feature, or NoData.
      if (!feature->IsFieldSetAndNotNull(field)) continue;
      value = feature->GetFieldAsDouble(field);
    } else if (burn.kind == FeatureBurn::Kind::ObjectId) {
      const GIntBig fid = feature->GetFID();
      if (fid < INT32_MIN || fid > INT32_MAX)
        return data::Fail(E_FAIL, "An object id of '" + path + "' does not fit a 32-bit cell");
      value = static_cast<double>(fid);
    }
    // wkbFlatten drops Z and M before the kind is tested. Line strings and curves, single or
    // multiple, count as lines; a geometry collection does not, even if it holds lines.
    const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
    const bool line = OGR_GT_IsSubClassOf(type, wkbCurve) || OGR_GT_IsSubClassOf(type, wkbMultiCurve);
    if (line != runOfLines) {
      if (FAILED(hr = flush())) return hr;
      runOfLines = line;
    }
    // The feature owns its geometry and is gone at the next step of the loop, while the run is
    // burnt later, so the run needs a copy of its own.
    std::unique_ptr<OGRGeometry> copy(g->clone());
    // Projects only when both references are known and differ. If either is missing, the
    // coordinates are taken as they are.
    if (gridSr && !gridSr->IsEmpty() && own && !own->IsEmpty() && !own->IsSame(gridSr)) {
      // transformTo fails on a geometry that carries no reference, so the layer's is set first.
      copy->assignSpatialReference(const_cast<OGRSpatialReference*>(own));
      if (copy->transformTo(&target) != OGRERR_NONE)
        return data::Fail(E_FAIL, "Cannot bring the features '" + path + "' into the analysis reference");
    }
    geometries.push_back(OGRGeometry::ToHandle(copy.get()));
    values.push_back(value);
    owned.push_back(std::move(copy));
  }
  if (FAILED(hr = flush())) return hr;
  // Asks for the kind as it stands after the changes above: a burn by OBJECTID that fell back to
  // the object id gets its table, a burn by a field does not.
  if (attributeTable && burn.kind == FeatureBurn::Kind::ObjectId) {
    hr = WriteFeatureTable(layer, band);
    if (FAILED(hr)) return hr;
  }
  // Closed by hand and not at the end of the scope, since the last blocks may fail to reach the
  // disk only now and the watch is asked next.
  out.reset();
  if (watch.Failed()) return watch.Report("Cannot write '" + outPath + "'", outPath);
  return S_OK;
}

HRESULT RasterizeFeatures(IFeatureClass* features, IRasterAnalysisEnvironment* env,
                          const std::vector<IUnknown*>& rasters, const std::string& outPath, bool attributeTable) {
  if (!features) return E_POINTER;
  data::AnalysisGrid grid;
  // The grid is resolved before anything is written, so a failure here leaves no file behind.
  HRESULT hr = data::ResolveAnalysisGrid(env, rasters, &grid);
  if (FAILED(hr)) return hr;
  return RasterizeOnGrid(features, grid, outPath, {}, attributeTable);
}

void BurnFieldOnGrid(const data::VectorInput& src, const std::string& field, const Grid& grid,
                     const std::string& outPath, const std::string& what) {
  const auto& gt = grid.geotransform;
  auto num = [](double v) {
    char b[40];
    // Seventeen significant digits read back as the same double; with fewer, the extent could
    // drift off the grid.
    std::snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  // The extent goes as xmin, ymin, xmax, ymax. gt[5] is negative on a north-up grid: with the top
  // at 1000 and 30 rows of -10, ymin is 700. Giving the counts of columns and rows, not a cell
  // size, fixes the size of the result to the grid's. Starting all cells at the NoData value
  // leaves unburnt ones NoData.
  std::vector<std::string> words = {"-of", "GTiff", "-te", num(gt[0]), num(gt[3] + gt[5] * grid.rows),
                                    num(gt[0] + gt[1] * grid.cols), num(gt[3]), "-ts", std::to_string(grid.cols),
                                    std::to_string(grid.rows), "-l", src.layerName(), "-a", field, "-ot", "Int32",
                                    "-a_nodata", "-2147483648", "-init", "-2147483648"};
  if (!grid.wkt.empty()) words.insert(words.end(), {"-a_srs", grid.wkt});
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so nothing may be added to words from here on.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  data::WriteWatch watch;
  // Builds the exception and leaves the throw to the caller. The watch's code is kept when a write
  // failed; any other failure gives E_FAIL.
  auto failed = [&](const std::string& lead) {
    const HRESULT hr = watch.Report(lead, outPath);
    return OpError(watch.Failed() ? hr : E_FAIL, data::LastErrorMessage());
  };
  GDALRasterizeOptions* o = GDALRasterizeOptionsNew(argv.data(), nullptr);
  int usage = 0;
  // Given a path and no dataset, GDAL creates the file and returns it open, so it must be closed
  // below.
  GDALDatasetH out = o ? GDALRasterize(outPath.c_str(), nullptr, GDALDataset::ToHandle(src.dataset()), o, &usage)
                       : nullptr;
  if (o) GDALRasterizeOptionsFree(o);
  if (!out) {
    if (!watch.Failed()) watch.NoteFailure(CPLGetLastErrorMsg());
    throw failed("Cannot burn " + what + " by the field '" + field + "'");
  }
  // Cells take the grid's reference, also when it has none.
  if (grid.wkt.empty()) GDALSetProjection(out, "");
  GDALClose(out);
  if (watch.Failed()) throw failed("Cannot write the raster of " + what + " '" + outPath + "'");
}

HRESULT CopyFeatures(IFeatureClass* features, ISpatialReference* into, const std::string& outPath) {
  std::string path;
  data::VectorInput src;
  HRESULT hr = SourceOf(features, &path, &src);
  if (FAILED(hr)) return hr;
  OGRLayer* layer = src.layer();
  GDALDriver* shp = data::VectorDriverFor("shp");
  if (!shp) return data::Fail(E_FAIL, "No Shapefile driver to write '" + outPath + "'");

  // Copied through OGR's own calls, so no name of the input is ever read
  // as an option.
  const OGRSpatialReference* own = layer->GetSpatialRef();
  OGRSpatialReference target;
  const OGRSpatialReference* intoSr = into ? data::OgrOf(into) : nullptr;
  // True only when both references are known and differ; otherwise the shapes are copied with
  // their coordinates unchanged.
  const bool project = intoSr && !intoSr->IsEmpty() && own && !own->IsEmpty() && !own->IsSame(intoSr);
  if (intoSr && !intoSr->IsEmpty()) target = *intoSr;
  DatasetPtr out;
  // A copy that cannot be finished is closed and removed.
  auto fail = [&](const std::string& why) {
    // The message is taken first, as closing and deleting may replace it. The dataset is closed
    // before its files are deleted, since Windows does not as a rule delete files that are open.
    const std::string gdal = GdalError();
    out.reset();
    data::DeleteDatasetFiles(outPath);
    return data::Fail(E_FAIL, "Cannot copy the features '" + path + "' to '" + outPath + "': " + why + gdal);
  };
  CPLErrorReset();
  data::WriteWatch watch;
  {
    out.reset(shp->Create(outPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!out) return fail("the copy cannot be made");
    const std::string name = std::filesystem::path(outPath).stem().string();
    // Projected shapes get the target. Shapes with no reference of their own are labelled with the
    // one asked for, without any change to their coordinates. In all other cases the layer keeps
    // its own, which may be null.
    OGRSpatialReference* outSr = project || (intoSr && !own) ? &target : const_cast<OGRSpatialReference*>(own);
    OGRLayer* copy = out->CreateLayer(name.c_str(), outSr, layer->GetGeomType(), nullptr);
    if (!copy) return fail("no layer");
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i)
      if (copy->CreateField(defn->GetFieldDefn(i)) != OGRERR_NONE) return fail("a field cannot be made");
    layer->ResetReading();
    for (auto& feature : *layer) {
      // SetFrom does not carry the feature id over, so the copy numbers its features anew, and its
      // ids can differ from those of the input.
      OGRFeature copied(copy->GetLayerDefn());
      if (copied.SetFrom(feature.get(), TRUE) != OGRERR_NONE) return fail("a feature cannot be copied");
      // The copied feature owns its geometry, so it is projected in place and the source stays as
      // read. A feature without a shape is written as it is.
      if (project && copied.GetGeometryRef()) {
        copied.GetGeometryRef()->assignSpatialReference(const_cast<OGRSpatialReference*>(own));
        if (copied.GetGeometryRef()->transformTo(&target) != OGRERR_NONE) return fail("a shape cannot be projected");
      }
      if (copy->CreateFeature(&copied) != OGRERR_NONE) return fail("a feature cannot be written");
    }
  }
  out.reset();
  // A write can fail as late as the close, after every CreateFeature has succeeded, so the files
  // are removed here too.
  if (watch.Failed()) {
    data::DeleteDatasetFiles(outPath);
    return watch.Report("Cannot copy the features '" + path + "' to '" + outPath + "'", outPath);
  }
  return S_OK;
}

}  // namespace quor::raster
