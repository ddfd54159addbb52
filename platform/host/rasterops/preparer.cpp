/*
 * Turns the COM inputs of a raster operation into operands that name files on one common grid.
 * ReadOpInput sorts each input into a constant, features or a raster with its path and band.
 * RasterPreparer::Prepare then works out the analysis grid and stores it in grid_ and sr_, which
 * Warp, Rasterize and Place read, so it has to be settled before they run. Rasters already on the
 * grid are used in place; others become virtual files in a temporary folder that lives as long as
 * the preparer. ChooseOutput and OpenOutput serve the result side. Failures are thrown as OpError,
 * except in OpenOutput, which returns an HRESULT.
 */
#include "platform/host/rasterops/preparer.h"

#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/feature_raster.h"

#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace quor::raster {

namespace {

// A null pointer gives an empty string whatever the count says. Text that cannot be converted
// throws, so a damaged path is never passed on in part.
std::string Utf8(const wchar_t* w, size_t n) {
  auto s = WideToUtf8(std::wstring_view(w ? w : L"", w ? n : 0));
  if (!s) throw OpError(E_INVALIDARG, "A path or text is not valid Unicode.");
  return *s;
}
std::string Utf8(BSTR b) { return Utf8(b, b ? SysStringLen(b) : 0); }

// Reads the data layer's last message, so callers that need a current reason call data::ClearError
// before the step that may fail. The fallback is used only when that message is empty.
std::string DataError(const char* fallback) {
  const std::string& m = data::LastErrorMessage();
  return m.empty() ? std::string(fallback) : m;
}

// The path of the dataset behind a raster, band or dataset; empty in memory.
std::string DatasetPathOf(IUnknown* obj) {
  BSTR p = nullptr;
  std::string path;
  if (auto ds = ComPtr<IUnknown>(obj).As<IRasterDataset>()) {
    ds->get_CompleteName(&p);
  } else if (auto r2 = ComPtr<IUnknown>(obj).As<IRaster2>()) {
    ComPtr<IRasterDataset> rds;
    if (SUCCEEDED(r2->get_RasterDataset(rds.put())) && rds) rds->get_CompleteName(&p);
  }
  if (p) path = Utf8(p);
  SysFreeString(p);
  return path;
}

// The 1-based band of a raster's first band, or of a band.
int BandOf(IUnknown* obj) {
  ComPtr<IRasterBand> band = ComPtr<IUnknown>(obj).As<IRasterBand>();
  if (!band) {
    if (auto bands = ComPtr<IUnknown>(obj).As<IRasterBandCollection>()) {
      LONG n = 0;
      bands->get_Count(&n);
      if (n > 0) bands->Item(0, band.put());
    }
  }
  // The index counts from 0 and GDAL bands from 1, so index 2 becomes band 3. With no band found
  // the index stays 0 and the answer is band 1.
  LONG index = 0;
  if (band) band->get_Index(&index);
  return static_cast<int>(index) + 1;
}

bool NumberOf(const VARIANT& v, double* out, bool* integer) {
  switch (v.vt) {
    case VT_I1: *out = v.cVal, *integer = true; return true;
    case VT_UI1: *out = v.bVal, *integer = true; return true;
    case VT_I2: *out = v.iVal, *integer = true; return true;
    case VT_UI2: *out = v.uiVal, *integer = true; return true;
    case VT_I4: case VT_INT: *out = v.lVal, *integer = true; return true;
    // Marked integer only while it fits a signed 32-bit value: 2147483647 is, 2147483648 is passed
    // on as a floating number.
    case VT_UI4: case VT_UINT: *out = v.ulVal, *integer = v.ulVal <= 2147483647u; return true;
    case VT_R4: *out = v.fltVal, *integer = false; return std::isfinite(*out);
    case VT_R8: *out = v.dblVal, *integer = false; return std::isfinite(*out);
    case VT_BOOL: *out = v.boolVal ? 1 : 0, *integer = true; return true;
    default: return false;
  }
}

std::string WktOfSr(ISpatialReference* sr) { return sr ? data::WktOf(sr) : std::string(); }

// Gives the names GDAL's -r option takes. Methods not listed fall back to nearest neighbour.
const char* ResampleName(rstResamplingTypes m) {
  switch (m) {
    case RSP_BilinearInterpolation: return "bilinear";
    case RSP_CubicConvolution: return "cubic";
    case RSP_Majority: return "mode";
    default: return "near";
  }
}

// Closes the dataset when the scope ends, also when an exception leaves it. For a VRT that GDAL
// creates, closing is what makes sure the file is written, so a later step may open it by path
// only after the handle is gone.
struct GdalHandle {
  GDALDatasetH h = nullptr;
  ~GdalHandle() {
    if (h) GDALClose(h);
  }
};

// argv for the GDAL utilities: our own list, never a command line.
struct Args {
  std::vector<std::string> items;
  Args& operator<<(const std::string& s) {
    items.push_back(s);
    return *this;
  }
  // The pointers lead into the strings in items, so the Args object must outlive the vector and
  // take no further items while it is in use. GDAL finds the end of the list by the closing null.
  std::vector<char*> Argv() {
    std::vector<char*> v;
    for (auto& s : items) v.push_back(s.data());
    v.push_back(nullptr);
    return v;
  }
};

// Seventeen significant digits bring a double back exactly when it is read again, so the extent
// given to the warp does not drift from the grid. 0.1 is written as 0.10000000000000001.
std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Tells whether a raster can be used without warping. The order matters: a is the raster's own
// grid and b the analysis grid, because a missing spatial reference is treated differently on each
// side.
bool SameGrid(const Grid& a, const Grid& b) {
  if (a.cols != b.cols || a.rows != b.rows) return false;
  // The tolerance follows the cell size: with 30-unit cells, geotransform terms may differ by
  // 3e-8. A zero cell size falls back to a tolerance of 1e-9.
  double cell = std::fabs(b.geotransform[1]);
  for (int i = 0; i < 6; ++i)
    if (std::fabs(a.geotransform[i] - b.geotransform[i]) > 1e-9 * (cell > 0 ? cell : 1)) return false;
  // An analysis grid without a reference accepts any raster whose numbers match. A raster without
  // one does not match a grid that has one.
  if (a.wkt.empty() || b.wkt.empty()) return a.wkt.empty() == b.wkt.empty() || b.wkt.empty();
  OGRSpatialReference sa, sb;
  if (sa.importFromWkt(a.wkt.c_str()) != OGRERR_NONE || sb.importFromWkt(b.wkt.c_str()) != OGRERR_NONE) return false;
  return sa.IsSame(&sb);
}

Grid NativeGrid(const std::string& path) {
  auto ds = OpenRaster(path);
  Grid g;
  g.cols = ds->GetRasterXSize();
  g.rows = ds->GetRasterYSize();
  // A raster without a geotransform gets unit cells with its upper left corner at 0,0 and rows
  // running down, so the top of row 5 lies at y = -5. The negative row step agrees with the
  // analysis grid, whose row step is the negated cell size.
  if (ds->GetGeoTransform(g.geotransform.data()) != CE_None) g.geotransform = {0, 1, 0, 0, 0, -1};
  if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
    // GDAL allocates this text, so it is freed with CPLFree once copied.
    char* wkt = nullptr;
    srs->exportToWkt(&wkt);
    g.wkt = wkt ? wkt : "";
    CPLFree(wkt);
  }
  return g;
}

bool IsFeatures(IUnknown* input) {
  return ComPtr<IUnknown>(input).As<IFeatureClass>() || ComPtr<IUnknown>(input).As<IFeatureClassDescriptor>();
}

// The file the features are read from, for messages.
std::string FeaturesPath(IUnknown* input) {
  ComPtr<IFeatureClass> fc = ComPtr<IUnknown>(input).As<IFeatureClass>();
  if (auto d = ComPtr<IUnknown>(input).As<IFeatureClassDescriptor>()) d->get_FeatureClass(fc.put());
  return fc ? data::PathOf(fc.get()) : std::string();
}

std::string LastGdal() {
  const char* m = CPLGetLastErrorMsg();
  return (m && *m) ? std::string(": ") + m : std::string();
}

}  // namespace

std::string OpInput::Name() const {
  if (!isRaster) return Num(constant);
  if (features) return "the features '" + FeaturesPath(features.get()) + "'";
  return path.empty() ? std::string("a raster in memory") : "'" + path + "'";
}

// The order of the tests matters: wrappers with a where clause are opened first and their inner
// input read by recursion, then constants and features are told apart, and only what is left is
// asked for a raster. Features also get isRaster set, so later code must test features before it
// uses the raster member.
OpInput ReadOpInput(IUnknown* input) {
  if (!input) throw OpError(E_INVALIDARG, "An input is missing.");
  ComPtr<IUnknown> in(input);
  OpInput r;
  if (auto clause = in.As<IRasterWithClause>()) {
    ComPtr<IUnknown> inner;
    BSTR text = nullptr;
    clause->get_Raster(inner.put());
    clause->get_WhereClause(&text);
    std::string where = Utf8(text);
    SysFreeString(text);
    r = ReadOpInput(inner.get());
    if (!r.isRaster) throw OpError(E_INVALIDARG, "A where clause applies to a raster, not to a constant.");
    r.clause = where;
    return r;
  }
  if (auto c = in.As<IRasterConstant>()) {
    VARIANT v;
    VariantInit(&v);
    c->get_Value(&v);
    r = ReadOpInput(v);
    VariantClear(&v);
    return r;
  }
  if (IsFeatures(input)) {
    r.isRaster = true;
    r.features = in;
    return r;
  }
  ComPtr<IRaster> raster;
  if (FAILED(data::RasterOfInput(input, raster.put())) || !raster)
    throw OpError(E_INVALIDARG, "An input is neither a raster, features nor a constant.");
  r.isRaster = true;
  r.raster = raster;
  r.path = DatasetPathOf(input);
  // The input itself may not lead to a dataset, so the raster obtained from it is asked as well. A
  // path still empty marks a raster in memory, which Warp has to save first.
  if (r.path.empty()) r.path = DatasetPathOf(raster.get());
  r.band = BandOf(input);
  return r;
}

// Objects inside the variant go to the overload above. Text is parsed by Operand::FromText, of
// which only the number and its integer flag are kept; other values must pass NumberOf.
OpInput ReadOpInput(const VARIANT& value) {
  if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) return ReadOpInput(value.punkVal);
  OpInput r;
  if (value.vt == VT_BSTR) {
    Operand o = Operand::FromText(Utf8(value.bstrVal));
    r.constant = o.constant;
    r.integer = o.integer;
    return r;
  }
  if (!NumberOf(value, &r.constant, &r.integer)) throw OpError(E_INVALIDARG, "A constant input is not a number.");
  return r;
}

// An input that is not an array counts as a list of one. A null element throws through ReadOpInput
// and an empty array throws at the end, so callers always get at least one input.
std::vector<OpInput> ReadOpInputList(IUnknown* inputs) {
  if (!inputs) throw OpError(E_INVALIDARG, "The list of inputs is missing.");
  std::vector<OpInput> out;
  if (auto array = ComPtr<IUnknown>(inputs).As<IArray>()) {
    int32_t n = 0;
    array->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> item;
      array->get_Element(i, item.put());
      out.push_back(ReadOpInput(item.get()));
    }
  } else {
    out.push_back(ReadOpInput(inputs));
  }
  if (out.empty()) throw OpError(E_INVALIDARG, "The list of inputs is empty.");
  return out;
}

RasterPreparer::RasterPreparer(IRasterAnalysisEnvironment* env) : env_(env) {
  if (!env_) data::CreateAnalysisEnvironment(env_.put());
}

// Operands from Prepare may name files in this folder, and the virtual files in it refer to one
// another, so the preparer must outlive every use of its operands. The error code keeps a failed
// removal from throwing out of the destructor.
RasterPreparer::~RasterPreparer() {
  if (temp_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(temp_, ec);
}

// The folder is made on first use, so inputs that need no preparing leave nothing on disk. Folders
// left behind by earlier runs are cleared just before.
std::string RasterPreparer::TempFolder() {
  if (!temp_.empty()) return temp_;
  const std::string parent = data::TempDirectory();
  data::RemoveOrphanedTemporaries(parent, "quor-prepared-", true);
  if (FAILED(data::MakeTempFolder(parent, data::OwnedTempPrefix("quor-prepared-"), &temp_)))
    throw OpError(E_FAIL, "Cannot make a temporary folder for the prepared inputs: " + DataError("no reason given"));
  return temp_;
}

// Runs in a fixed order: check the references, settle the grid, bring the inputs onto it, then the
// mask. The operands come back in the order of the inputs, one for each.
std::vector<Operand> RasterPreparer::Prepare(const std::vector<OpInput>& inputs, RunOptions& options) {
  GDALAllRegister();
  // These pointers are borrowed; the inputs hold the references and stay alive throughout the
  // call.
  std::vector<IUnknown*> rasters, features;
  const OpInput* withRef = nullptr;
  const OpInput* withoutRef = nullptr;
  for (const OpInput& in : inputs) {
    if (in.features) features.push_back(in.features.get());
    if (!in.isRaster || in.features) continue;
    rasters.push_back(in.raster.get());
    ComPtr<IRasterProps> props = in.raster.As<IRasterProps>();
    ComPtr<ISpatialReference> sr;
    if (props) props->get_SpatialReference(sr.put());
    (WktOfSr(sr.get()).empty() ? withoutRef : withRef) = &in;
  }
  // A raster without a spatial reference cannot be placed beside one with.
  if (withRef && withoutRef)
    throw OpError(E_INVALIDARG, "The input rasters " + withRef->Name() + " and " + withoutRef->Name() +
                                    " have different spatial references: the second has none.");

  data::AnalysisGrid g;
  // Without this, a message from an earlier call could be reported as the reason the grid failed.
  data::ClearError();
  // Features give the grid only where no raster does: pour points or
  // sources must not shrink the extent of the rasters they are read with.
  if (FAILED(data::ResolveAnalysisGrid(env_.get(), rasters.empty() ? features : rasters, &g)))
    throw OpError(E_INVALIDARG, DataError("The analysis grid cannot be worked out from the inputs") + ".");
  grid_.cols = g.columns;
  grid_.rows = g.rows;
  // Cells are square and the origin is the upper left corner. An extent with xmin 100 and ymax 500
  // and a cell of 10 gives {100, 10, 0, 500, 0, -10}.
  grid_.geotransform = {g.extent.xmin, g.cell, 0, g.extent.ymax, 0, -g.cell};
  grid_.wkt = WktOfSr(g.sr.get());
  sr_ = g.sr;

  rstResamplingTypes method = RSP_NearestNeighbor;
  env_->get_ResampleMethod(&method);
  std::vector<Operand> ops;
  for (const OpInput& in : inputs) {
    if (!in.isRaster) {
      ops.push_back(Operand::Constant(in.constant, in.integer));
      continue;
    }
    if (in.features) {
      ops.push_back(Operand::Raster(Rasterize(in.features.get(), std::nullopt)));
      continue;
    }
    std::string path = in.path;
    if (path.empty() || !SameGrid(NativeGrid(path), grid_)) path = Warp(in, method == RSP_NearestNeighbor);
    // A file used in place keeps its own band number, while a warped file holds the wanted band as
    // band 1. Band 3 of a matching file stays band 3; after a warp it is band 1.
    ops.push_back(Operand::Raster(path, path == in.path ? in.band : 1));
  }
  options.grid = grid_;
  // Mask features are burned as 1 and mask rasters are placed by nearest neighbour, so that
  // neighbouring mask values are not blended into new ones. This comes last because Place needs
  // grid_.
  if (ComPtr<IUnknown> mask = Mask()) options.mask = Operand::Raster(Place(mask.get(), true, 1.0));
  return ops;
}

// Asks the environment for its mask raster first, then for the mask setting's catalog path, tried
// as features and then as a raster. Null means no mask is set; a path that opens as neither
// throws, so a mask that was asked for is not silently dropped.
ComPtr<IUnknown> RasterPreparer::Mask() {
  ComPtr<IUnknown> mask;
  env_->get_Mask(mask.put());
  if (mask) return mask;
  // A mask of features stays as its setting named it: the environment
  // keeps rasters only.
  ComPtr<IUnknown> value;
  if (auto priv = env_.As<IRasterAnalysisPrivate>()) priv->get_MaskValue(value.put());
  BSTR text = nullptr;
  if (auto de = value.As<IDataElement>()) de->get_CatalogPath(&text);
  const std::string path = Utf8(text);
  SysFreeString(text);
  if (path.empty()) return nullptr;
  ComPtr<IFeatureClass> features;
  if (SUCCEEDED(data::OpenFeatureClass(path, features.put())) && features) return features.As<IUnknown>();
  ComPtr<IRasterDataset> raster;
  if (SUCCEEDED(data::OpenRasterDataset(path, false, raster.put())) && raster) return raster.As<IUnknown>();
  throw OpError(E_INVALIDARG, "The mask '" + path + "' does not open as a raster or feature class.");
}

// Builds a chain of virtual files: the single band, the warp onto grid_, and, where the source has
// no NoData value, a last one that uses the warp's alpha as mask. Cells are computed when the
// result is read, so the source and each link must stay on disk until then. The counter files_ is
// shared by all names: a first file without NoData gives band-1, warped-2 and masked-3.
std::string RasterPreparer::Warp(const OpInput& in, bool nearest) {
  std::string folder = TempFolder();
  std::string source = in.path;
  if (source.empty()) {
    // A dataset in memory has no file for GDAL: save the raster first.
    source = folder + "/memory-" + std::to_string(++files_) + ".tif";
    ComPtr<IRasterDataset> saved;
    if (FAILED(data::SaveRaster(in.raster.get(), source, "GTiff", saved.put())))
      throw OpError(E_FAIL, "Cannot copy an input held in memory: " + DataError("no reason given"));
  }
  rstResamplingTypes method = RSP_NearestNeighbor;
  if (!nearest) env_->get_ResampleMethod(&method);

  // The static mutex is shared by every preparer in the process, so only one warp set-up runs at a
  // time. It is held until the function returns; saving a raster from memory happens before it is
  // taken.
  std::lock_guard<std::mutex> lock(*[] {
    static std::mutex m;
    return &m;
  }());
  // Clears the old message so that LastGdal quotes an error from this run. The quiet handler stops
  // GDAL from printing, but the message can still be read afterwards.
  CPLErrorReset();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);

  // The band alone first, so the warp sees one band.
  std::string bandVrt = folder + "/band-" + std::to_string(++files_) + ".vrt";
  {
    GdalHandle src;
    src.h = GDALOpenEx(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!src.h) throw OpError(E_FAIL, "Cannot open the raster " + in.Name() + LastGdal());
    Args a;
    a << "-of" << "VRT" << "-b" << std::to_string(in.band);
    auto argv = a.Argv();
    GDALTranslateOptions* o = GDALTranslateOptionsNew(argv.data(), nullptr);
    int usage = 0;
    GdalHandle out;
    out.h = GDALTranslate(bandVrt.c_str(), src.h, o, &usage);
    GDALTranslateOptionsFree(o);
    if (!out.h) throw OpError(E_FAIL, "Cannot read band " + std::to_string(in.band) + " of " + in.Name() + LastGdal());
  }
  GdalHandle band;
  band.h = GDALOpenEx(bandVrt.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!band.h) throw OpError(E_FAIL, "Cannot read " + in.Name() + LastGdal());
  int hasNoData = 0;
  GDALGetRasterNoDataValue(GDALGetRasterBand(band.h, 1), &hasNoData);

  std::string warped = folder + "/warped-" + std::to_string(++files_) + ".vrt";
  const auto& gt = grid_.geotransform;
  Args a;
  // The -te option takes xmin, ymin, xmax, ymax. With {100, 10, 0, 500, 0, -10}, 20 columns and 30
  // rows that is 100 200 300 500. Giving -ts as well fixes the exact column and row count, rather
  // than leaving GDAL to choose a cell size.
  a << "-of" << "VRT" << "-r" << ResampleName(method) << "-te" << Num(gt[0]) << Num(gt[3] + gt[5] * grid_.rows)
    << Num(gt[0] + gt[1] * grid_.cols) << Num(gt[3]) << "-ts" << std::to_string(grid_.cols) << std::to_string(grid_.rows);
  if (!grid_.wkt.empty()) a << "-t_srs" << grid_.wkt;
  // Cells the source does not cover must read as NoData, not as 0.
  if (!hasNoData) a << "-dstalpha";
  auto argv = a.Argv();
  GDALWarpAppOptions* o = GDALWarpAppOptionsNew(argv.data(), nullptr);
  int usage = 0;
  GDALDatasetH sources[1] = {band.h};
  GdalHandle out;
  out.h = GDALWarp(warped.c_str(), nullptr, 1, sources, o, &usage);
  GDALWarpAppOptionsFree(o);
  if (!out.h) throw OpError(E_FAIL, "Cannot bring " + in.Name() + " onto the analysis grid" + LastGdal());
  if (hasNoData) return warped;

  // The alpha band has the cells' type, and GDAL takes an alpha band as the
  // mask only when it is of bytes: the band alone, with the alpha as its
  // mask band, reads the cells outside the source as NoData for any type.
  std::string masked = folder + "/masked-" + std::to_string(++files_) + ".vrt";
  Args m;
  // The source had one band, so the alpha added by the warp is band 2.
  m << "-of" << "VRT" << "-b" << "1" << "-mask" << "2";
  auto margv = m.Argv();
  GDALTranslateOptions* mo = GDALTranslateOptionsNew(margv.data(), nullptr);
  GdalHandle done;
  done.h = GDALTranslate(masked.c_str(), out.h, mo, &usage);
  GDALTranslateOptionsFree(mo);
  if (!done.h) throw OpError(E_FAIL, "Cannot bring " + in.Name() + " onto the analysis grid" + LastGdal());
  return masked;
}

// Returns only a path, so a band number would be lost: a raster already on the grid is used in
// place only for band 1, and any other band goes through Warp, which makes it the only band.
std::string RasterPreparer::Place(IUnknown* input, bool nearest, std::optional<double> burn) {
  if (IsFeatures(input)) return Rasterize(input, burn);
  OpInput in = ReadOpInput(input);
  if (!in.isRaster) throw OpError(E_INVALIDARG, "The mask is not a raster or a feature class.");
  if (!in.path.empty() && SameGrid(NativeGrid(in.path), grid_) && in.band == 1) return in.path;
  return Warp(in, nearest);
}

data::VectorInput ReadFeatureLayer(const std::string& path, bool update) {
  data::VectorInput in;
  HRESULT hr = data::OpenVectorInput(path, update, &in);
  if (FAILED(hr)) throw OpError(hr, DataError("The features cannot be opened"));
  return in;
}

// Features are reopened from their path, so those without one are refused.
data::VectorInput ReadFeatureLayer(IUnknown* features, bool update) {
  if (!features) throw OpError(E_POINTER, "No features are given.");
  const std::string path = data::PathOf(features);
  if (path.empty()) throw OpError(E_NOTIMPL, "Features held in memory cannot be read here.");
  return ReadFeatureLayer(path, update);
}

// Rebuilds the analysis grid from grid_, so the raster gets the very same cells as the warped
// inputs. With {100, 10, 0, 500, 0, -10}, 20 columns and 30 rows the extent is 100 to 300 by 200
// to 500. Without a burn value a default FeatureBurn is passed.
std::string RasterPreparer::Rasterize(IUnknown* features, std::optional<double> burn) {
  const std::string out = TempFolder() + "/features-" + std::to_string(++files_) + ".tif";
  data::AnalysisGrid g;
  g.sr = sr_;
  g.cell = grid_.geotransform[1];
  g.columns = grid_.cols;
  g.rows = grid_.rows;
  g.extent = data::Box{grid_.geotransform[0], grid_.geotransform[3] - g.cell * grid_.rows,
                       grid_.geotransform[0] + g.cell * grid_.cols, grid_.geotransform[3], false};
  data::ClearError();
  const HRESULT hr = RasterizeOnGrid(features, g, out, burn ? FeatureBurn::Constant(*burn) : FeatureBurn{});
  if (FAILED(hr)) throw OpError(hr, DataError("Cannot rasterize the features") + ".");
  return out;
}

// An empty path asks for a temporary file, and the temporary flag tells the caller so. The driver
// is looked up last because it may depend on the path, which for a temporary output is only now
// known.
OutputTarget ChooseOutput(const std::string& path, const std::string& format) {
  OutputTarget t;
  t.path = path;
  t.temporary = t.path.empty();
  if (t.temporary) {
    // Named for this process, so the next run clears what a killed one left.
    data::RemoveOrphanedTemporaries(data::TempDirectory(), "quor-op-", false);
    if (FAILED(data::MakeTempName(data::TempDirectory(), data::OwnedTempPrefix("quor-op-"), ".tif", &t.path)))
      throw OpError(E_FAIL, "Cannot name a temporary output: " + DataError("no reason given"));
  }
  t.driver = data::DriverForFormat(format, t.path);
  if (t.driver.empty()) throw OpError(E_INVALIDARG, "The output format '" + format + "' is not known.");
  return t;
}

// On success the caller owns the reference in out. If the dataset does not open, out is left as it
// was.
HRESULT OpenOutput(const std::string& path, IGeoDataset** out) {
  ComPtr<IRasterDataset> ds;
  HRESULT hr = data::OpenRasterDataset(path, false, ds.put());
  if (FAILED(hr)) return hr;
  return ds->QueryInterface(uuidof<IGeoDataset>(), reinterpret_cast<void**>(out));
}

}  // namespace quor::raster
