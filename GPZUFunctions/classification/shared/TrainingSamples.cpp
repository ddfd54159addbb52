/*
 * Turns training features and one or two rasters into samples per class for a trainer.
 * TrainingFeatures::Read makes the class table and the map from class value to class index.
 * TrainingBlocks walks the first raster's grid in square blocks, with ClassRasterizer burning the
 * class values for each, and ForEachTrainingCell passes on the cells valid in both data and
 * classes. Random sampling takes two walks over the same blocks: CountTrainingPixels supplies the
 * counts RandomSampler::Init needs, then CollectClassSamples draws. Open must come before ForEach,
 * and Bind before ClassRasterizer::Read.
 */
#include "GPZUFunctions/classification/shared/TrainingSamples.h"

#include "GPZUFunctions/classification/shared/ClassificationInputs.h"

#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"
#include "platform/host/data/error.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/pixel_type.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/vector_input.h"
#include "platform/win/crt_rand.h"

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace ZuClassify {

using quor::ComPtr;
namespace data = quor::data;

namespace {

// Upper limit on the bands of a cell in ForEachTrainingCell, which keeps its pointers and values
// in fixed arrays of this size.
constexpr LONG kMaxPlanes = 32;

template <class T>
ComPtr<T> AsPtr(IUnknown* unknown) {
  // A null input and an interface the object does not offer both end as an empty pointer, so
  // callers test the result rather than an HRESULT.
  ComPtr<T> out;
  if (unknown) unknown->QueryInterface(uuidof<T>(), out.put_void());
  return out;
}

// A failed lookup is folded into -1, so callers need just one test, index < 0, for a missing
// field.
LONG FieldIndex(ITable* table, const wchar_t* name) {
  LONG index = -1;
  if (FAILED(table->FindField(BString(name), &index))) return -1;
  return index;
}

std::wstring NameOf(IUnknown* unknown) {
  BString name;
  if (auto ds = AsPtr<IDataset>(unknown)) ds->get_Name(name.put());
  return name.c_str() ? std::wstring(name.c_str()) : std::wstring();
}

// A whole 32-bit number from a field value; false for null or anything else.
bool WholeNumber(const VARIANT& v, int32_t* out, bool* isNull) {
  *isNull = v.vt == VT_EMPTY || v.vt == VT_NULL;
  if (*isNull) return false;
  Variant d;
  if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return false;
  const double x = d.dblVal;
  // The range test is written in the negative so that NaN, which fails every comparison, is
  // refused too. 3.0 passes; 3.5 differs from its floor and does not. The range has to be tested
  // before the cast, which is undefined for values that do not fit.
  if (!(x >= INT32_MIN && x <= INT32_MAX) || x != std::floor(x)) return false;
  *out = static_cast<int32_t>(x);
  return true;
}

int16_t ColourOf(const VARIANT& v) {
  Variant s;
  // A value that cannot be read as a number gives -1. Others are clamped to what int16_t holds and
  // lose their fraction: 300.7 becomes 300 and 40000 becomes 32767.
  if (FAILED(VariantChangeType(&s, &v, 0, VT_R8))) return -1;
  return static_cast<int16_t>(std::clamp(s.dblVal, -32768.0, 32767.0));
}

std::wstring TextOf(const VARIANT& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return {};
  Variant s;
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR)) || !s.bstrVal) return {};
  return std::wstring(s.bstrVal, SysStringLen(s.bstrVal));
}

struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

}  // namespace

// ---- training features

HRESULT TrainingFeatures::Read(IFeatureClass* features, TrainingClasses* out, std::wstring* why) {
  auto table = AsPtr<ITable>(features);
  if (!features || !table || !out) return E_POINTER;
  const std::wstring name = NameOf(features);
  const LONG shape = data::ShapeFieldIndex(features);
  const LONG value = FieldIndex(table.get(), kClassValueField);
  const LONG className = FieldIndex(table.get(), L"Classname");
  const LONG colour[3] = {FieldIndex(table.get(), L"RED"), FieldIndex(table.get(), L"GREEN"),
                          FieldIndex(table.get(), L"BLUE")};
  // Colours are used when all three fields are present; with one missing, the record keeps its
  // default colours.
  const bool coloured = colour[0] >= 0 && colour[1] >= 0 && colour[2] >= 0;
  if (shape < 0 || value < 0) {
    if (why)
      *why = shape < 0 ? L"The training features '" + name + L"' have no shape field."
                       : L"The training features '" + name + L"' have no field '" + kClassValueField + L"'.";
    return E_FAIL;
  }
  // One pass: the first feature of each class gives its name and colours.
  std::map<int32_t, ClassifierClassRecord> classes;
  ComPtr<ICursor> cursor;
  HRESULT hr = table->Search(nullptr, VARIANT_FALSE, cursor.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> row;
  // The end of the rows is a success code other than S_OK, so the loop ends the same way for the
  // end and for an error. The FAILED test after it tells the two apart.
  while ((hr = cursor->NextRow(row.put())) == S_OK && row) {
    Variant v;
    row->get_Value(value, &v);
    int32_t classValue = 0;
    bool isNull = false;
    if (!WholeNumber(v, &classValue, &isNull)) {
      // A feature without a class value is passed over, while a value that is present but not a
      // whole number stops the read.
      if (isNull) continue;
      if (why) *why = L"The training features '" + name + L"' hold a class value that is not a whole 32-bit number.";
      return E_FAIL;
    }
    // Later features of a known class add nothing to the table, so row order decides whose name
    // and colours count.
    if (classes.count(classValue)) continue;
    ClassifierClassRecord record;
    record.ClassValue = classValue;
    if (className >= 0) {
      Variant text;
      row->get_Value(className, &text);
      record.ClassName = TextOf(text);
    }
    if (coloured) {
      int16_t* rgb[3] = {&record.Red, &record.Green, &record.Blue};
      for (int i = 0; i < 3; ++i) {
        Variant c;
        row->get_Value(colour[i], &c);
        *rgb[i] = ColourOf(c);
      }
    }
    classes.emplace(classValue, std::move(record));
  }
  if (FAILED(hr)) {
    if (why) *why = L"Cannot read the training features '" + name + L"': " +
                    quor::Utf8ToWide(data::LastErrorMessage()).value_or(L"");
    return hr;
  }
  // The map iterates in ascending order, so indices follow the class values and not the rows:
  // values met as 5, 2, 9 get 2 -> 0, 5 -> 1, 9 -> 2. The result is built aside, and out changes
  // on success alone.
  TrainingClasses result;
  for (auto& [v, record] : classes) {
    result.indexByValue[v] = static_cast<int32_t>(result.values.size());
    result.values.push_back(v);
    result.table.push_back(std::move(record));
  }
  *out = std::move(result);
  return S_OK;
}

// ---- class rasterisation

struct ClassRasterizer::Impl {
  // A training geometry already in the grid's reference, with its bounding box for a quick test
  // against a block. The value is a double because GDAL takes burn values in that form.
  struct Shape {
    std::unique_ptr<OGRGeometry> geometry;
    OGREnvelope box;
    double value = 0;
  };
  std::vector<Shape> shapes;
  double left = 0, top = 0, cx = 1, cy = 1;
  LONG width = 0, height = 0;
  OGRSpatialReference sr;
};

ClassRasterizer::ClassRasterizer() : impl_(std::make_unique<Impl>()) {}
ClassRasterizer::~ClassRasterizer() = default;
bool ClassRasterizer::Empty() const { return impl_->shapes.empty(); }

HRESULT ClassRasterizer::Bind(IRaster* grid, IFeatureClass* features, std::wstring* why) {
  // Sets the message and yields E_FAIL in one step, so that the error exits below can be single
  // returns.
  auto fail = [why](const std::wstring& text) {
    if (why) *why = text;
    return E_FAIL;
  };
  auto props = AsPtr<IRasterProps>(grid);
  if (!props || !features) return E_POINTER;
  ComPtr<IEnvelope> extent;
  HRESULT hr = props->get_Extent(extent.put());
  if (FAILED(hr) || !extent) return FAILED(hr) ? hr : E_FAIL;
  double xmin, ymin, xmax, ymax;
  extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
  props->get_Width(&impl_->width);
  props->get_Height(&impl_->height);
  // Has to come before the cell size, which divides by both numbers.
  if (impl_->width <= 0 || impl_->height <= 0) return fail(L"The input raster has no cells.");
  impl_->left = xmin, impl_->top = ymax;
  // Cell size follows from the extent: 300 units across 10 columns gives 30. Rows count downward
  // from the top edge, which is why ymax is kept as the origin.
  impl_->cx = (xmax - xmin) / impl_->width, impl_->cy = (ymax - ymin) / impl_->height;
  ComPtr<ISpatialReference> gridSr;
  props->get_SpatialReference(gridSr.put());
  const OGRSpatialReference* target = gridSr ? data::OgrOf(gridSr.get()) : nullptr;

  const std::string path = data::PathOf(features);
  const std::wstring name = NameOf(features);
  // The geometries are read again through OGR from the stored path, so features without a path
  // cannot be used.
  if (path.empty()) return fail(L"The training features '" + name + L"' are held only in memory and cannot be rasterized here.");
  data::VectorInput src;
  if (FAILED(data::OpenVectorInput(path, false, &src)))
    return fail(L"Cannot read the training features: " + quor::Utf8ToWide(data::LastErrorMessage()).value_or(name) + L".");
  OGRLayer* layer = src.layer();
  const std::wstring wpath = quor::Utf8ToWide(path).value_or(name);
  const int field = layer->GetLayerDefn()->GetFieldIndex("Classvalue");
  if (field < 0) return fail(L"The training features '" + wpath + L"' have no field 'Classvalue'.");
  const OGRSpatialReference* own = layer->GetSpatialRef();
  // Reprojection needs both references to be known and different. If either is missing or empty,
  // the coordinates are taken to be in the grid's reference already.
  const bool project = target && !target->IsEmpty() && own && !own->IsEmpty() && !own->IsSame(target);
  if (target) impl_->sr = *target;
  impl_->shapes.clear();
  layer->ResetReading();
  for (auto& feature : *layer) {
    const OGRGeometry* g = feature->GetGeometryRef();
    if (!g || g->IsEmpty() || !feature->IsFieldSetAndNotNull(field)) continue;
    Impl::Shape s;
    // The feature owns its geometry and is released as the loop moves on, so a copy is needed to
    // outlive it.
    s.geometry.reset(g->clone());
    if (project) {
      // transformTo takes the source reference from the geometry itself, so it is assigned first.
      s.geometry->assignSpatialReference(const_cast<OGRSpatialReference*>(own));
      if (s.geometry->transformTo(&impl_->sr) != OGRERR_NONE)
        return fail(L"Cannot bring the training features '" + wpath + L"' into the reference of the input raster.");
    }
    // Taken after the reprojection, since Read compares this box with blocks in the grid's
    // coordinates.
    s.geometry->getEnvelope(&s.box);
    s.value = static_cast<double>(feature->GetFieldAsInteger(field));
    impl_->shapes.push_back(std::move(s));
  }
  return S_OK;
}

HRESULT ClassRasterizer::Read(LONG column, LONG row, IPixelBlock* classBlock) {
  if (!classBlock) return E_POINTER;
  LONG w = 0, h = 0;
  classBlock->get_Width(&w);
  classBlock->get_Height(&h);
  auto* cells = static_cast<int32_t*>(data::PixelData(classBlock, 0));
  uint8_t* mask = data::PixelMask(classBlock, 0);
  if (!cells || !mask || w <= 0 || h <= 0) return E_FAIL;
  // The block's corners in map units. With left 1000, cells of 30 and column 256, x0 is 1000 +
  // 7680 = 8680; a block 256 cells wide then ends at x1 = 16360.
  const double x0 = impl_->left + column * impl_->cx, y1 = impl_->top - row * impl_->cy;
  const double x1 = x0 + w * impl_->cx, y0 = y1 - h * impl_->cy;
  std::vector<OGRGeometryH> geometries;
  std::vector<double> burn;
  for (const auto& s : impl_->shapes)
    if (s.box.MaxX >= x0 && s.box.MinX <= x1 && s.box.MaxY >= y0 && s.box.MinY <= y1) {
      geometries.push_back(OGRGeometry::ToHandle(s.geometry.get()));
      burn.push_back(s.value);
    }
  // S_FALSE means that no cell of the block has a class, which lets ForEach skip it before reading
  // raster data. The cells and mask have not been written in this case.
  if (geometries.empty()) return S_FALSE;
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  if (!mem) return E_FAIL;
  DatasetPtr ds(mem->Create("", static_cast<int>(w), static_cast<int>(h), 1, GDT_Int32, nullptr));
  if (!ds) return E_OUTOFMEMORY;
  // GDAL's geotransform starts at the top left corner, and the negative row height makes y fall as
  // rows increase.
  double gt[6] = {x0, impl_->cx, 0, y1, 0, -impl_->cy};
  ds->SetGeoTransform(gt);
  GDALRasterBand* band = ds->GetRasterBand(1);
  // INT32_MIN marks cells no geometry covers, and a double holds it exactly. It is turned into the
  // validity mask below.
  band->Fill(static_cast<double>(INT32_MIN));
  int bands[1] = {1};
  // With no options given, GDAL burns polygon cells whose centre lies inside. Where features
  // overlap, the one later in the layer wins, as it is burned last.
  if (GDALRasterizeGeometries(GDALDataset::ToHandle(ds.get()), 1, bands, static_cast<int>(geometries.size()),
                              geometries.data(), nullptr, nullptr, burn.data(), nullptr, nullptr, nullptr) != CE_None)
    return E_FAIL;
  if (band->RasterIO(GF_Read, 0, 0, static_cast<int>(w), static_cast<int>(h), cells, static_cast<int>(w),
                     static_cast<int>(h), GDT_Int32, 0, 0) != CE_None)
    return E_FAIL;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const bool valid = cells[i] != INT32_MIN;
    data::MaskSet(mask, i, valid);
    any = any || valid;
  }
  return any ? S_OK : S_FALSE;
}

// ---- blocks

HRESULT AlignToGrid(IRaster* grid, IRaster* other) {
  auto from = AsPtr<IRasterProps>(grid), to = AsPtr<IRasterProps>(other);
  if (!from || !to) return E_POINTER;
  ComPtr<IEnvelope> extent;
  ComPtr<ISpatialReference> sr;
  LONG w = 0, h = 0;
  HRESULT hr = from->get_Extent(extent.put());
  if (SUCCEEDED(hr)) hr = from->get_Width(&w);
  if (SUCCEEDED(hr)) hr = from->get_Height(&h);
  if (FAILED(hr)) return hr;
  // The reference is set ahead of the extent because the extent's coordinates are expressed in it.
  // Equal extent, width and height then give both rasters the same cells, so that one pixel origin
  // addresses the same place in each. This changes the raster passed as other.
  from->get_SpatialReference(sr.put());
  if (sr) to->putref_SpatialReference(sr.get());
  hr = to->put_Extent(extent.get());
  if (SUCCEEDED(hr)) hr = to->put_Width(w);
  if (SUCCEEDED(hr)) hr = to->put_Height(h);
  return hr;
}

namespace {

LONG BandsOf(IRaster* raster) {
  LONG n = 0;
  if (auto bands = AsPtr<IRasterBandCollection>(raster)) bands->get_Count(&n);
  return n;
}

}  // namespace

HRESULT TrainingBlocks::Open(IRaster* raster1, IRaster* raster2, IFeatureClass* features, int32_t blockSide,
                             std::wstring* why) {
  if (!raster1) return E_POINTER;
  raster1_ = ComPtr<IRaster>(raster1);
  filtered_ = features != nullptr;
  raster2_ = ComPtr<IRaster>(raster2);
  // At least 1, since ForEach advances by this amount and would not move on with 0.
  side_ = std::max(1, blockSide);
  auto props = AsPtr<IRasterProps>(raster1);
  if (!props) return E_POINTER;
  props->get_Width(&width_);
  props->get_Height(&height_);
  // Without features there is nothing to rasterize, and ForEach visits each block with a null
  // class block.
  HRESULT hr = filtered_ ? classes_.Bind(raster1, features, why) : S_OK;
  if (FAILED(hr)) return hr;
  ComPtr<IPnt> size;
  if (FAILED(hr = data::CreatePnt(side_, side_, size.put()))) return hr;
  if (FAILED(hr = raster1->CreatePixelBlock(size.get(), block1_.put()))) return hr;
  bands_ = BandsOf(raster1);
  if (raster2) {
    if (FAILED(hr = AlignToGrid(raster1, raster2))) return hr;
    if (FAILED(hr = raster2->CreatePixelBlock(size.get(), block2_.put()))) return hr;
    bands_ += BandsOf(raster2);
    ComPtr<IPixelBlock3> combined;
    // Two rasters may differ in pixel type, so their shared block holds doubles. With a single
    // raster the visitor gets block1_ in that raster's own type.
    if (FAILED(hr = data::CreatePixelBlock(bands_, side_, side_, PT_DOUBLE, combined.put()))) return hr;
    combined_ = combined.As<IPixelBlock>();
  }
  return data::CreatePixelBlock(1, side_, side_, PT_LONG, classBlock_.put());
}

namespace {

// Copies the planes of a block into the combined block's planes from first on.
bool CopyPlanes(IPixelBlock* from, IPixelBlock* to, LONG first, size_t cells) {
  // The caller must make sure both blocks have the same number of cells and that the target holds
  // doubles from plane first on; source values are converted one by one.
  LONG planes = 0;
  from->get_Planes(&planes);
  for (LONG p = 0; p < planes; ++p) {
    rstPixelType t = PT_UNKNOWN;
    from->get_PixelType(p, &t);
    const void* raw = data::PixelData(from, p);
    auto* out = static_cast<double*>(data::PixelData(to, first + p));
    if (!raw || !out) return false;
    if (!data::DispatchPixelType(t, [&](auto tag) {
          using T = decltype(tag);
          const T* v = static_cast<const T*>(raw);
          for (size_t i = 0; i < cells; ++i) out[i] = static_cast<double>(v[i]);
        }))
      return false;
  }
  return true;
}

}  // namespace

HRESULT TrainingBlocks::ForEach(ITrackCancel* tracker, const BlockVisit& visit) {
  if (!raster1_ || !classBlock_) return E_POINTER;
  IPixelBlock* classBlock = classBlock_.As<IPixelBlock>().get();
  const size_t cells = static_cast<size_t>(side_) * static_cast<size_t>(side_);
  // Blocks keep their full size at the right and bottom edges: for a width of 1000 and a side of
  // 256 they start at 0, 256, 512 and 768, and the last reaches to 1024. Both walks of a sampling
  // run see the cells in this same order.
  for (LONG row = 0; row < height_; row += side_)
    for (LONG column = 0; column < width_; column += side_) {
      if (IsVariantFalseProperty(tracker)) return E_ABORT;
      HRESULT hr = filtered_ ? classes_.Read(column, row, classBlock) : S_OK;
      if (FAILED(hr)) return hr;
      // Tested before the raster reads, which saves reading areas without training features.
      if (hr == S_FALSE) continue;
      ComPtr<IPnt> origin;
      if (FAILED(hr = data::CreatePnt(column, row, origin.put()))) return hr;
      if (FAILED(hr = raster1_->Read(origin.get(), block1_.get()))) return hr;
      IPixelBlock* dataBlock = block1_.get();
      if (raster2_) {
        if (FAILED(hr = raster2_->Read(origin.get(), block2_.get()))) return hr;
        const uint8_t* m1 = data::PixelMask(block1_.get(), 0);
        const uint8_t* m2 = data::PixelMask(block2_.get(), 0);
        uint8_t* m = data::PixelMask(combined_.get(), 0);
        if (!m1 || !m2 || !m) return E_FAIL;
        // Masks hold one bit per cell, so 9 cells need (9 + 7) / 8 = 2 bytes. The AND keeps a cell
        // valid where both rasters are. Only plane 0 is combined, the plane ForEachTrainingCell
        // looks at.
        for (size_t i = 0; i < (cells + 7) / 8; ++i) m[i] = m1[i] & m2[i];
        if (!CopyPlanes(block1_.get(), combined_.get(), 0, cells) ||
            !CopyPlanes(block2_.get(), combined_.get(), BandsOf(raster1_.get()), cells))
          return E_FAIL;
        dataBlock = combined_.get();
      }
      if (FAILED(hr = visit(dataBlock, filtered_ ? classBlock : nullptr, column, row))) return hr;
    }
  return S_OK;
}

HRESULT ForEachTrainingCell(IPixelBlock* dataBlock, IPixelBlock* classBlock, const ClassIndexByValue& index,
                            const std::function<HRESULT(size_t, int32_t, const double*)>& f) {
  // Also the outcome for blocks opened without features, since their visitor receives a null class
  // block.
  if (!dataBlock || !classBlock) return E_POINTER;
  LONG planes = 0, w = 0, h = 0;
  dataBlock->get_Planes(&planes);
  dataBlock->get_Width(&w);
  dataBlock->get_Height(&h);
  if (planes > kMaxPlanes) return E_NOTIMPL;
  rstPixelType type = PT_UNKNOWN;
  dataBlock->get_PixelType(0, &type);
  // The type of plane 0 is applied to all planes further down. Types outside PT_UCHAR to PT_DOUBLE
  // are refused before the dispatch.
  if (type < PT_UCHAR || type > PT_DOUBLE) return E_NOTIMPL;
  const uint8_t* dataMask = data::PixelMask(dataBlock, 0);
  const uint8_t* classMask = data::PixelMask(classBlock, 0);
  const auto* classes = static_cast<const int32_t*>(data::PixelData(classBlock, 0));
  const void* raw[kMaxPlanes] = {};
  for (LONG b = 0; b < planes; ++b)
    if (!(raw[b] = data::PixelData(dataBlock, b))) return E_FAIL;
  if (!dataMask || !classMask || !classes) return E_FAIL;
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  HRESULT hr = S_OK;
  data::DispatchPixelType(type, [&](auto tag) {
    using T = decltype(tag);
    double x[kMaxPlanes];
    for (size_t i = 0; i < cells; ++i) {
      if (!data::MaskGet(dataMask, i) || !data::MaskGet(classMask, i)) continue;
      const auto found = index.find(classes[i]);
      // The index must cover each class value burned into the block, so it has to be made from the
      // same features. An unknown value ends the walk instead of being skipped.
      if (found == index.end()) {
        hr = E_FAIL;
        // This leaves just the lambda; hr carries the failure out to the caller.
        return;
      }
      for (LONG b = 0; b < planes; ++b) x[b] = static_cast<double>(static_cast<const T*>(raw[b])[i]);
      // x is reused for the next cell, so a callback that keeps the values must copy them, as
      // RandomSampler::Pick does.
      if (FAILED(hr = f(i, found->second, x))) return;
    }
  });
  return hr;
}

HRESULT CountTrainingPixels(ITrackCancel* tracker, TrainingBlocks& blocks, const ClassIndexByValue& index,
                            std::vector<int32_t>* counts) {
  if (!counts) return E_POINTER;
  return blocks.ForEach(tracker, [&](IPixelBlock* dataBlock, IPixelBlock* classBlock, LONG, LONG) {
    return ForEachTrainingCell(dataBlock, classBlock, index, [&](size_t, int32_t c, const double*) {
      // Counts are added to what the vector already holds, so the caller sizes it to the number of
      // classes and zeroes it beforehand.
      if (c < 0 || static_cast<size_t>(c) >= counts->size()) return E_FAIL;
      ++(*counts)[static_cast<size_t>(c)];
      return S_OK;
    });
  });
}

// ---- sampling

bool RandomSampler::Init(const std::vector<int32_t>& counts, int32_t maxPerClass, int32_t featureCount) {
  // The arguments are checked before Clear, so a refused call leaves an earlier sample in place. A
  // class without cells is refused as well.
  if (counts.empty() || featureCount < 0) return false;
  for (int32_t c : counts)
    if (c < 1) return false;
  Clear();
  targets_ = counts;
  remaining_ = counts;
  taken_.assign(counts.size(), 0);
  // Counts {500, 40} with a limit of 100 give targets {100, 40} and 140 sample rows. A limit of 0
  // or less takes every cell.
  if (maxPerClass > 0)
    for (int32_t& t : targets_) t = std::min(t, maxPerClass);
  featureCount_ = featureCount;
  size_t total = 0;
  for (int32_t t : targets_) total += static_cast<size_t>(t);
  samples_.assign(total, std::vector<double>(static_cast<size_t>(featureCount), 0.0));
  classIndices_.assign(total, -1);
  // A fixed seed makes the draw repeatable for the same cells in the same order.
  quor::crt_srand(1);
  return true;
}

bool RandomSampler::Pick(const double* values, size_t count, int32_t c) {
  if (count != static_cast<size_t>(featureCount_) || c < 0 || static_cast<size_t>(c) >= targets_.size()) return false;
  const size_t k = static_cast<size_t>(c);
  // Draws exactly the target number in one pass without storing the candidates: need is what the
  // class still lacks, rem the cells it still has to come, this one included. Init starts with
  // need <= rem, and each step preserves that.
  const int32_t need = targets_[k] - taken_[k];
  const int32_t rem = remaining_[k]--;
  // More needed than left means the calls do not match the counts given to Init.
  if (need < 0 || need > rem) return false;
  // A true result means the call was valid, not that the cell was taken.
  if (need == 0) return true;
  // The cell is taken with a chance of about need / rem. With need 2 and rem 8 the threshold is
  // 0.25: a draw of 9000 / 32768 = 0.275 passes the cell over, 8000 / 32768 = 0.244 takes it. Once
  // need equals rem no number is drawn, and the remaining cells are all taken.
  if (need < rem && static_cast<double>(quor::crt_rand()) / 32768.0 > static_cast<double>(need) / rem) return true;
  // Rows fill in the order cells are met, with classes mixed, so classIndices_ is what links a row
  // to its class. count_ stays within the rows because their number is the sum of the targets.
  std::copy(values, values + count, samples_[static_cast<size_t>(count_)].begin());
  classIndices_[static_cast<size_t>(count_)] = c;
  ++taken_[k];
  ++count_;
  return true;
}

void RandomSampler::Clear() {
  samples_.clear();
  classIndices_.clear();
  targets_.clear();
  taken_.clear();
  remaining_.clear();
  count_ = 0;
  featureCount_ = 0;
}

HRESULT CollectClassSamples(ITrackCancel* tracker, TrainingBlocks& blocks, const ClassIndexByValue& index,
                            RandomSampler* sampler) {
  // The sampler must have been set up by Init with the counts of these same blocks and with a
  // feature count equal to the planes per block; otherwise Pick refuses and the walk ends with
  // E_FAIL.
  if (!sampler) return E_POINTER;
  return blocks.ForEach(tracker, [&](IPixelBlock* dataBlock, IPixelBlock* classBlock, LONG, LONG) {
    LONG planes = 0;
    dataBlock->get_Planes(&planes);
    return ForEachTrainingCell(dataBlock, classBlock, index, [&](size_t, int32_t c, const double* x) {
      return sampler->Pick(x, static_cast<size_t>(planes), c) ? S_OK : E_FAIL;
    });
  });
}

}  // namespace ZuClassify
