/*
 * Reads, creates and fills the point tables of an accuracy assessment, and puts a finished output
 * in place of its final name. Rasters are walked block by block, and each valid cell goes to a
 * callback that counts it, builds strata or offers it to a sampler. Polygon tables are walked row
 * by row to share out quotas by area and to place random points inside the shapes. All points are
 * written through InsertPoints. ReplacedOutput works in order: Open picks a scratch name, the
 * caller makes the dataset under it, and Commit moves it to the target, while destruction without
 * a commit clears it away.
 */
#include "GPZUFunctions/classification/accuracy/AccuracyPointsTable.h"

#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/shape.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <random>

#include <unistd.h>

using quor::ComPtr;
using quor::host::As;

namespace ZuClassify {

namespace {

namespace fs = std::filesystem;

// Text that cannot be converted becomes an empty string, in both directions.
std::string Utf8(const std::wstring& s) { return quor::WideToUtf8(s).value_or(std::string()); }
std::wstring Wide(const std::string& s) { return quor::Utf8ToWide(s).value_or(std::wstring()); }

// A failed lookup and a missing field both give -1, so callers only test for a negative index.
LONG FindField(IClass* table, const wchar_t* name) {
  LONG index = -1;
  if (FAILED(table->FindField(BString(name), &index))) return -1;
  return index;
}

int32_t FieldType(IClass* table, LONG index) {
  ComPtr<IFields> fields;
  ComPtr<IField> field;
  int32_t type = -1;
  if (SUCCEEDED(table->get_Fields(fields.put())) && fields && SUCCEEDED(fields->get_Field(index, field.put())) && field)
    field->get_Type(&type);
  return type;
}

// Floating-point fields pass as well; their fractions are cut off only when FieldValue writes the
// number to an integer field.
bool IsNumericField(int32_t type) {
  return type == quorFieldTypeSmallInteger || type == quorFieldTypeInteger || type == quorFieldTypeSingle ||
         type == quorFieldTypeDouble || type == quorFieldTypeOID;
}

// A numeric variant as a double; false for null and anything else.
bool NumberOf(const VARIANT& v, double* out) {
  // On false the output is left untouched. ReadAccuracyPoints relies on that: it presets the
  // unassessed value, which then stands for a null.
  switch (v.vt) {
    case VT_I2: *out = v.iVal; return true;
    case VT_I4: *out = v.lVal; return true;
    case VT_I8: *out = static_cast<double>(v.llVal); return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8: *out = v.dblVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_UI4: *out = v.ulVal; return true;
    case VT_INT: *out = v.intVal; return true;
    default: return false;
  }
}

VARIANT I4(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Truncated toward zero; false for a value the 32-bit field cannot hold.
bool FieldValue(double value, int32_t* out) {
  // NaN has to be caught before the range test, where its comparisons are false and would refuse
  // it. It is stored as the unassessed value instead.
  if (std::isnan(value)) return *out = kUnassessedValue, true;
  // The limits lie one beyond the 32-bit range because the fraction is cut afterwards:
  // 2147483647.9 still fits as 2147483647, and -2147483648.5 as -2147483648.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// Used for messages only; a table that is no dataset gives an empty name.
std::wstring NameOf(ITable* table) {
  BString name;
  if (auto ds = As<IDataset>(table)) ds->get_Name(name.put());
  return std::wstring(name.c_str());
}

// The raster's size and one block for a walk over its plane 0.
struct BlockWalk {
  LONG width = 0, height = 0;
  rstPixelType type = PT_UNKNOWN;
  ComPtr<IPixelBlock> block;
};

// Reads the raster's size and pixel type and makes the one block that Walk refills for each read.
// It must succeed before Walk or ForValidCells use the walk.
HRESULT StartWalk(IRaster* raster, BlockWalk* walk) {
  if (!raster) return E_POINTER;
  auto props = As<IRasterProps>(raster);
  if (!props) return E_NOINTERFACE;
  props->get_Width(&walk->width);
  props->get_Height(&walk->height);
  props->get_PixelType(&walk->type);
  ComPtr<IPnt> size;
  HRESULT hr = quor::data::CreatePnt(blockSize, blockSize, size.put());
  if (FAILED(hr)) return hr;
  hr = raster->CreatePixelBlock(size.get(), walk->block.put());
  if (FAILED(hr)) return hr;
  return walk->block ? S_OK : E_POINTER;
}

// Calls step(block's top-left row, column, mask, data) for every block in
// row order; the block's rows are blockSize cells apart.
template <class Step>
HRESULT Walk(ITrackCancel* tracker, IRaster* raster, BlockWalk& walk, Step&& step) {
  // Rounds up so that a partial last block is visited too: a height of blockSize + 1 gives 2 block
  // rows. The height is widened to 64 bits before the addition, so the sum cannot overflow.
  const int64_t rows = (static_cast<int64_t>(walk.height) + blockSize - 1) / blockSize;
  const int64_t cols = (static_cast<int64_t>(walk.width) + blockSize - 1) / blockSize;
  for (int64_t by = 0; by < rows; ++by) {
    for (int64_t bx = 0; bx < cols; ++bx) {
      // The tracker is asked before each block, so a cancel takes effect within one block and
      // surfaces as E_ABORT.
      if (IsVariantFalseProperty(tracker)) return E_ABORT;
      ComPtr<IPnt> corner;
      quor::data::CreatePnt(static_cast<double>(bx * blockSize), static_cast<double>(by * blockSize), corner.put());
      HRESULT hr = raster->Read(corner.get(), walk.block.get());
      if (FAILED(hr)) return hr;
      // The mask and data belong to the block that was just read. The next Read refills the same
      // block, so step must not keep the pointers.
      const uint8_t* mask = quor::data::PixelMask(walk.block.get(), 0);
      const void* data = quor::data::PixelData(walk.block.get(), 0);
      if (!mask || !data) return E_POINTER;
      hr = step(static_cast<int32_t>(by * blockSize), static_cast<int32_t>(bx * blockSize), mask, data);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// Calls cell(row, column, value) for each valid cell of the block that holds a number.
template <class Cell>
HRESULT ForValidCells(const BlockWalk& walk, int32_t r0, int32_t c0, const uint8_t* mask, const void* data, Cell&& cell) {
  HRESULT result = S_OK;
  // Blocks at the right and bottom edges reach past the raster. With a width of blockSize + 10 the
  // second block column has w = 10, and the cells beyond it are not visited.
  const int32_t h = std::min<int32_t>(blockSize, walk.height - r0), w = std::min<int32_t>(blockSize, walk.width - c0);
  // The lambda is run with a value of the C++ type that matches the pixel type. A pixel type
  // without a match returns false, which becomes E_NOTIMPL at the end.
  const bool known = quor::data::DispatchPixelType(walk.type, [&](auto t) {
    using T = decltype(t);
    const T* pixels = static_cast<const T*>(data);
    for (int32_t r = 0; r < h && result == S_OK; ++r)
      for (int32_t c = 0; c < w; ++c) {
        // The row stride is blockSize even in a clipped edge block; using w here would read the
        // wrong cells.
        const size_t k = static_cast<size_t>(r) * blockSize + c;
        if (!quor::data::MaskGet(mask, k)) continue;
        const double v = static_cast<double>(pixels[k]);
        if (std::isnan(v)) continue;
        // A result other than S_OK leaves the inner loop by the break and the outer one by its
        // condition, and is returned to the walk.
        result = cell(r0 + r, c0 + c, v);
        if (result != S_OK) break;
      }
  });
  return known ? result : E_NOTIMPL;
}

}  // namespace

HRESULT OpenTableOfPath(const std::wstring& path, ITable** table, std::wstring* why) {
  HRESULT hr = quor::data::OpenTable(Utf8(path), table);
  if (FAILED(hr) && why) *why = Wide(quor::data::LastErrorMessage());
  // Makes sure the caller has something to show when the data layer left no message. The reason is
  // optional here.
  if (FAILED(hr) && why && why->empty()) *why = L"Cannot open the table '" + path + L"'";
  return hr;
}

// Checks the table before reading it, then turns each row with a point into a record. The reason
// pointer must be given, since the failure paths write to it directly.
HRESULT ReadAccuracyPoints(ITable* table, std::vector<AccuracyPointRecord>* records, ISpatialReference** reference,
                           std::wstring* why) {
  if (!table || !records) return E_POINTER;
  const std::wstring name = NameOf(table);
  auto fc = As<IFeatureClass>(table);
  auto geo = As<IGeoDataset>(table);
  if (!fc || !geo) {
    *why = L"The table '" + name + L"' is not a feature class of accuracy points";
    return E_FAIL;
  }
  ComPtr<ISpatialReference> sr;
  HRESULT hr = geo->get_SpatialReference(sr.put());
  if (FAILED(hr)) return hr;
  const LONG shape = quor::data::ShapeFieldIndex(table);
  LONG fields[2] = {FindField(table, L"Classified"), FindField(table, L"GrndTruth")};
  const wchar_t* names[2] = {L"Classified", L"GrndTruth"};
  if (shape < 0) {
    *why = L"The table '" + name + L"' has no field 'Shape'";
    return E_FAIL;
  }
  for (int i = 0; i < 2; ++i) {
    if (fields[i] < 0) {
      *why = L"The table '" + name + L"' has no field '" + names[i] + L"'";
      return E_FAIL;
    }
    if (!IsNumericField(FieldType(table, fields[i]))) {
      *why = L"The field '" + std::wstring(names[i]) + L"' of '" + name + L"' does not hold whole class numbers";
      return E_FAIL;
    }
  }
  // Records from an earlier call are dropped only once the fields have passed. A failure further
  // down leaves the rows read so far in the vector, so it counts only on S_OK.
  records->clear();
  ComPtr<ICursor> cursor;
  hr = table->Search(nullptr, VARIANT_TRUE, cursor.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> row;
  while ((hr = cursor->NextRow(row.put())) == S_OK && row) {
    VARIANT v;
    VariantInit(&v);
    row->get_Value(shape, &v);
    ComPtr<IPoint> point;
    if (v.vt == VT_UNKNOWN && v.punkVal) point = As<IPoint>(v.punkVal);
    VariantClear(&v);
    // A row without a point geometry has no location to assess and is passed over, whatever its
    // class fields hold.
    if (!point) continue;
    AccuracyPointRecord rec;
    point->QueryCoords(&rec.X, &rec.Y);
    double* members[2] = {&rec.Classified, &rec.GroundTruth};
    for (int i = 0; i < 2; ++i) {
      VariantInit(&v);
      row->get_Value(fields[i], &v);
      // A null field, or one that holds no number, keeps this value and so counts as not yet
      // assessed.
      double d = kUnassessedValue;
      // The range is the one FieldValue accepts, so a record that was read can also be written
      // back. A NaN fails the comparisons and is refused here as well.
      if (NumberOf(v, &d) && !(d > -2147483649.0 && d < 2147483648.0)) {
        VariantClear(&v);
        *why = L"The field '" + std::wstring(names[i]) + L"' of '" + name + L"' holds a value beyond the class range";
        return E_BOUNDS;
      }
      *members[i] = d;
      VariantClear(&v);
    }
    records->push_back(rec);
  }
  // The loop also ends normally when the rows run out, so only a failure code marks a broken read.
  if (FAILED(hr)) {
    *why = L"Reading '" + name + L"' failed: " + Wide(quor::data::LastErrorMessage());
    return hr;
  }
  // The spatial reference is optional and handed over only on success; Detach passes its reference
  // count to the caller.
  if (reference) *reference = sr.Detach();
  return S_OK;
}

// Makes an empty point class with an object id, the shape and the two integer class fields.
// InsertPoints later finds those two by name, so the spellings here and there must agree. Both
// names fit the ten characters that a Shapefile's dBASE table allows.
HRESULT CreatePointsFeatureClass(IWorkspace* workspace, const std::wstring& name, ISpatialReference* reference,
                                 IFeatureClass** out) {
  auto fw = As<IFeatureWorkspace>(workspace);
  if (!fw || !out) return E_INVALIDARG;
  ComPtr<IFieldsEdit> fields;
  HRESULT hr = quor::data::CreateFields(fields.put());
  if (FAILED(hr)) return hr;
  ComPtr<IField> f;
  quor::data::CreateField("OBJECTID", quorFieldTypeOID, f.put());
  fields->AddField(f.get());
  quor::data::CreateShapeField("SHAPE", quorGeometryPoint, false, reference, f.put());
  fields->AddField(f.get());
  quor::data::CreateField("Classified", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  quor::data::CreateField("GrndTruth", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  return fw->CreateFeatureClass(BString(name.c_str()), fields.get(), nullptr, nullptr, quorFTSimple, BString(L"SHAPE"),
                                nullptr, out);
}

namespace {

// Inserts points through one buffered cursor; point(i, x, y, target, other).
template <class Fill>
HRESULT InsertPoints(IFeatureClass* points, ISpatialReference* reference, bool targetIsGroundTruth, size_t n,
                     Fill&& fill) {
  if (!points) return E_POINTER;
  // Both class fields are required, since each inserted row sets both of them.
  LONG classified = FindField(points, L"Classified"), truth = FindField(points, L"GrndTruth");
  if (classified < 0 || truth < 0) return E_FAIL;
  // The target field receives the known class and the other one the second value. With
  // targetIsGroundTruth the known class goes to GrndTruth, otherwise to Classified.
  const LONG target = targetIsGroundTruth ? truth : classified, other = targetIsGroundTruth ? classified : truth;
  ComPtr<IFeatureCursor> cursor;
  HRESULT hr = points->Insert(VARIANT_TRUE, cursor.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPoint> point;
  // One point object serves all rows; only its coordinates change before it is put into the next
  // buffer.
  hr = quor::data::CreatePoint(0, 0, reference, point.put());
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < n; ++i) {
    ComPtr<IFeatureBuffer> buffer;
    hr = points->CreateFeatureBuffer(buffer.put());
    if (FAILED(hr)) return hr;
    double x = 0, y = 0, t = 0, o = 0;
    fill(i, &x, &y, &t, &o);
    point->PutCoords(x, y);
    if (FAILED(hr = buffer->putref_Shape(point.get()))) return hr;
    int32_t tv = 0, ov = 0;
    // A class value beyond 32 bits stops the insertion before the flush, so after an error the
    // class must not be taken as complete.
    if (!FieldValue(t, &tv) || !FieldValue(o, &ov)) return E_BOUNDS;
    if (FAILED(hr = buffer->put_Value(target, I4(tv)))) return hr;
    if (FAILED(hr = buffer->put_Value(other, I4(ov)))) return hr;
    VARIANT oid;
    VariantInit(&oid);
    hr = cursor->InsertFeature(buffer.get(), &oid);
    VariantClear(&oid);
    if (FAILED(hr)) return hr;
  }
  // Committed here, so a failing write fails the run.
  return cursor->Flush();
}

// Gives null for a dataset without a spatial reference, and the points are then created without
// one.
ComPtr<ISpatialReference> ReferenceOf(IUnknown* dataset) {
  ComPtr<ISpatialReference> sr;
  if (auto geo = As<IGeoDataset>(dataset)) geo->get_SpatialReference(sr.put());
  return sr;
}

}  // namespace

HRESULT WriteCellPoints(const std::vector<SampledCell>& cells, const std::vector<double>& values, IRaster* raster,
                        bool targetIsGroundTruth, IFeatureClass* points) {
  if (!raster || !points) return E_POINTER;
  // The two vectors run in parallel, one value for each cell, and the fill function below indexes
  // both with the same i.
  if (cells.empty() || values.size() != cells.size()) return E_INVALIDARG;
  auto props = As<IRasterProps>(raster);
  if (!props) return E_NOINTERFACE;
  ComPtr<IEnvelope> extent;
  ComPtr<ISpatialReference> sr;
  ComPtr<IPnt> cell;
  props->get_Extent(extent.put());
  props->get_SpatialReference(sr.put());
  props->get_MeanCellSize(cell.put());
  double w = 0, h = 0;
  if (!extent || !cell || !quor::data::ReadPnt(cell.get(), &w, &h)) return E_FAIL;
  const quor::data::Box box = quor::data::BoxOf(extent.get());
  // Places each point at the centre of its cell, with rows counted down from the top edge. For
  // xmin 100, ymax 500 and cells of 10 by 10, column 2 and row 3 give x = 100 + 2.5 * 10 = 125 and
  // y = 500 - 3.5 * 10 = 465.
  return InsertPoints(points, sr.get(), targetIsGroundTruth, cells.size(),
                      [&](size_t i, double* x, double* y, double* t, double* o) {
                        *x = box.xmin + (cells[i].Column + 0.5) * w;
                        *y = box.ymax - (cells[i].Row + 0.5) * h;
                        *t = values[i];
                        *o = kUnassessedValue;
                      });
}

HRESULT WritePointRecords(const std::vector<AccuracyPointRecord>& records, IFeatureClass* points) {
  if (!points || records.empty()) return E_INVALIDARG;
  LONG count = 0;
  HRESULT hr = points->FeatureCount(nullptr, &count);
  if (FAILED(hr)) return hr;
  // Only an empty class is filled, so a second call cannot append the same records again.
  if (count > 0) return E_INVALIDARG;
  auto sr = ReferenceOf(points);
  // With false the first value goes to Classified and the second to GrndTruth, which matches the
  // record's own members.
  return InsertPoints(points, sr.get(), false, records.size(), [&](size_t i, double* x, double* y, double* t, double* o) {
    *x = records[i].X;
    *y = records[i].Y;
    *t = records[i].Classified;
    *o = records[i].GroundTruth;
  });
}

// Numbers the distinct classes in ascending order as strata and maps each raster value to the
// stratum of its class. The rows (Value 1, Classvalue 20), (2, 10) and (3, 20) give the classes 10
// and 20, with value 1 in stratum 1, value 2 in stratum 0 and value 3 in stratum 1.
HRESULT ReadClassTable(ITable* table, ClassStrata* strata) {
  if (!table || !strata) return E_POINTER;
  const LONG classField = FindField(table, L"Classvalue"), valueField = FindField(table, L"Value");
  // Classvalue is preferred as the class; without it Value serves as both the raster value and the
  // class.
  const LONG key = classField >= 0 ? classField : valueField;
  if (key < 0) return E_FAIL;
  const bool both = classField >= 0 && valueField >= 0;
  std::map<int64_t, int64_t> valueToClass;  // first row of a value decides
  std::vector<int64_t> classes;
  ComPtr<ICursor> cursor;
  HRESULT hr = table->Search(nullptr, VARIANT_TRUE, cursor.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> row;
  while ((hr = cursor->NextRow(row.put())) == S_OK && row) {
    int64_t k = 0, v = 0;
    // With only one of the fields present the list names it twice, and both rounds write k. The
    // value v is used only when both fields exist.
    for (LONG f : {key, both ? valueField : key}) {
      VARIANT var;
      VariantInit(&var);
      row->get_Value(f, &var);
      double d = 0;
      const bool ok = NumberOf(var, &d) && TruncatedValue(d, f == key ? &k : &v);
      VariantClear(&var);
      // A null or a number that TruncatedValue refuses fails the whole table rather than dropping
      // one row.
      if (!ok) return E_BOUNDS;
    }
    classes.push_back(k);
    valueToClass.emplace(both ? v : k, k);
  }
  if (FAILED(hr)) return hr;
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  // The result is built aside and moved out at the end, so the caller's strata are unchanged after
  // a failure.
  ClassStrata out;
  out.StratumClassValues = classes;
  // Each mapped class is present in the sorted list, so lower_bound lands exactly on it and the
  // distance is its stratum number.
  for (const auto& [value, cls] : valueToClass)
    out.ValueToStratum[value] =
        static_cast<int32_t>(std::lower_bound(classes.begin(), classes.end(), cls) - classes.begin());
  *strata = std::move(out);
  return S_OK;
}

// Counts the cells that are unmasked and not NaN. After an error or a cancel the total holds only
// the cells seen so far.
HRESULT CountValidCells(ITrackCancel* tracker, IRaster* raster, double* total) {
  if (!raster || !total) return E_POINTER;
  *total = 0;
  BlockWalk walk;
  HRESULT hr = StartWalk(raster, &walk);
  if (FAILED(hr)) return hr;
  return Walk(tracker, raster, walk, [&](int32_t r0, int32_t c0, const uint8_t* mask, const void* data) {
    // The comma expression adds the cell first and then yields S_OK, so the walk goes on.
    return ForValidCells(walk, r0, c0, mask, data, [&](int32_t, int32_t, double) { return *total += 1, S_OK; });
  });
}

// Adds to the counts as they come in, so the caller must size the vector to the strata and set it
// to zero beforehand.
HRESULT CountCellsPerStratum(ITrackCancel* tracker, IRaster* raster, const ClassStrata& strata,
                             std::vector<double>* counts) {
  if (!raster || !counts || strata.empty() || counts->empty()) return E_INVALIDARG;
  BlockWalk walk;
  HRESULT hr = StartWalk(raster, &walk);
  if (FAILED(hr)) return hr;
  return Walk(tracker, raster, walk, [&](int32_t r0, int32_t c0, const uint8_t* mask, const void* data) {
    return ForValidCells(walk, r0, c0, mask, data, [&](int32_t, int32_t, double v) {
      const int32_t s = strata.StratumOf(v);
      // A cell whose value has no stratum fails the count, so the counts cannot silently leave
      // cells out.
      if (s < 0 || static_cast<size_t>(s) >= counts->size()) return E_BOUNDS;
      (*counts)[s] += 1;
      return S_OK;
    });
  });
}

HRESULT FindStrataFromPixels(ITrackCancel* tracker, IRaster* raster, ClassStrata* strata, std::vector<double>* counts) {
  if (!raster || !strata || !counts) return E_INVALIDARG;
  BlockWalk walk;
  HRESULT hr = StartWalk(raster, &walk);
  if (FAILED(hr)) return hr;
  // A histogram over every value of the type, negative ones included.
  int64_t lowest = 0, bins = 0;
  switch (walk.type) {
    case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: bins = 256; break;
    case PT_CHAR: lowest = -128, bins = 256; break;
    case PT_USHORT: bins = 65536; break;
    case PT_SHORT: lowest = -32768, bins = 65536; break;
    // Wider and floating-point types are refused because one bin for each value would not be
    // practical: 32-bit integers would need 4294967296 doubles, which is 32 GiB.
    default: return E_NOTIMPL;
  }
  std::vector<double> histogram(static_cast<size_t>(bins), 0.0);
  hr = Walk(tracker, raster, walk, [&](int32_t r0, int32_t c0, const uint8_t* mask, const void* data) {
    return ForValidCells(walk, r0, c0, mask, data, [&](int32_t, int32_t, double v) {
      // Subtracting the lowest value shifts the range to start at 0: in a signed 8-bit raster -128
      // goes to bin 0 and 127 to bin 255.
      histogram[static_cast<size_t>(static_cast<int64_t>(v) - lowest)] += 1;
      return S_OK;
    });
  });
  if (FAILED(hr)) return hr;
  ClassStrata out;
  std::vector<double> found;
  for (int64_t i = 0; i < bins; ++i) {
    if (histogram[i] <= 0) continue;
    // The size before the append is the new stratum's number, so strata follow ascending values.
    // Four cells of -1 and nine of 5 in a signed 8-bit raster sit in bins 127 and 133 and become
    // stratum 0 with count 4 and stratum 1 with count 9.
    out.ValueToStratum[i + lowest] = static_cast<int32_t>(out.StratumClassValues.size());
    out.StratumClassValues.push_back(i + lowest);
    found.push_back(histogram[i]);
  }
  *strata = std::move(out);
  *counts = std::move(found);
  return S_OK;
}

// Offers each valid cell to the sampler, block after block. The cells therefore arrive in row
// order within a block but not across the whole raster.
HRESULT ScanRasterForSampler(ITrackCancel* tracker, IRaster* raster, AccuracySampler* sampler, std::wstring* why) {
  if (!raster || !sampler) return E_POINTER;
  BlockWalk walk;
  HRESULT hr = StartWalk(raster, &walk);
  if (FAILED(hr)) return hr;
  return Walk(tracker, raster, walk, [&](int32_t r0, int32_t c0, const uint8_t* mask, const void* data) {
    return ForValidCells(walk, r0, c0, mask, data, [&](int32_t r, int32_t c, double v) {
      // A refused cell ends the scan at once, and the message names that cell; no later cell is
      // offered.
      if (sampler->OfferCell(r, c, v)) return S_OK;
      if (why)
        *why = L"The cell at row " + std::to_wstring(r) + L", column " + std::to_wstring(c) + L" holds " +
               std::to_wstring(static_cast<int64_t>(v)) + L", which is no class of the sampled strata";
      return E_FAIL;
    });
  });
}

namespace {

// The polygons' rows: class value, stratum, and the shape as OGR.
struct PolygonRow {
  // The stratum stays negative until the class value has been looked up; ForPolygons does not pass
  // on a row where it is still negative.
  int64_t classValue = 0;
  int32_t stratum = -1;
  std::unique_ptr<OGRGeometry> shape;
};

// Reads the table once from start to end and calls each for every row that has a shape. The row
// belongs to the loop and is gone after the call, so callers copy out what they need.
template <class Each>
HRESULT ForPolygons(ITable* polygons, const ClassStrata& strata, Each&& each) {
  if (!polygons) return E_INVALIDARG;
  const LONG shape = quor::data::ShapeFieldIndex(polygons);
  if (shape < 0) return E_FAIL;
  ComPtr<IFields> fields;
  polygons->get_Fields(fields.put());
  std::wstring name;
  int32_t classField = -1;
  HRESULT hr = FindClassValueField(fields.get(), &name, &classField);
  if (FAILED(hr)) return hr;
  ComPtr<ICursor> cursor;
  hr = polygons->Search(nullptr, VARIANT_TRUE, cursor.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> row;
  while ((hr = cursor->NextRow(row.put())) == S_OK && row) {
    PolygonRow p;
    VARIANT v;
    VariantInit(&v);
    row->get_Value(classField, &v);
    double d = 0;
    const bool number = NumberOf(v, &d) && TruncatedValue(d, &p.classValue);
    VariantClear(&v);
    // The class is checked before the shape, so a row with a bad or unknown class fails the walk
    // even when it has no geometry.
    if (!number) return E_BOUNDS;
    p.stratum = strata.StratumOf(static_cast<double>(p.classValue));
    if (p.stratum < 0) return E_BOUNDS;
    VariantInit(&v);
    row->get_Value(shape, &v);
    if (v.vt == VT_UNKNOWN && v.punkVal)
      if (auto g = As<IGeometry>(v.punkVal)) p.shape = quor::data::GeometryToOgr(g.get());
    VariantClear(&v);
    // A row without a shape, or with one that cannot be converted, is left out without an error.
    if (!p.shape) continue;
    hr = each(p);
    if (FAILED(hr)) return hr;
  }
  // Running out of rows ends the loop with a success code other than S_OK, which is turned into
  // S_OK for the callers.
  return FAILED(hr) ? hr : S_OK;
}

// The exterior rings of a polygon shape, and its ring count, holes included.
std::vector<const OGRLinearRing*> ExteriorRings(const OGRGeometry* g, int* rings) {
  // The returned rings still belong to the geometry and must not outlive it.
  std::vector<const OGRLinearRing*> out;
  *rings = 0;
  auto add = [&](const OGRPolygon* p) {
    if (!p || p->IsEmpty()) return;
    out.push_back(p->getExteriorRing());
    *rings += 1 + p->getNumInteriorRings();
  };
  // Flattening drops the Z and M variants, so a 3D polygon is handled like a flat one. Types other
  // than polygon and multipolygon give no rings.
  const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
  if (type == wkbPolygon) add(g->toPolygon());
  // A multipolygon of one part with a hole and one without gives 2 exterior rings and a count of
  // 3.
  if (type == wkbMultiPolygon)
    for (const OGRPolygon* p : *g->toMultiPolygon()) add(p);
  return out;
}

}  // namespace

// Shares n points among the strata in proportion to their polygon area. The minimum for small
// strata is applied on top, so the quotas can add up to more than n.
HRESULT AllocatePolygonQuotas(ITable* polygons, const ClassStrata& strata, int32_t n, std::vector<int32_t>* quotas) {
  const size_t k = strata.StratumClassValues.size();
  if (k == 0 || n <= 0 || !quotas) return E_INVALIDARG;
  std::vector<double> area(k, 0.0);
  double total = 0;
  HRESULT hr = ForPolygons(polygons, strata, [&](PolygonRow& p) {
    double a = 0;
    const OGRwkbGeometryType type = wkbFlatten(p.shape->getGeometryType());
    if (type == wkbPolygon) a = p.shape->toPolygon()->get_Area();
    if (type == wkbMultiPolygon) a = p.shape->toMultiPolygon()->get_Area();
    area[p.stratum] += a;
    total += a;
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The minimum stays in place for a stratum whose share cannot be computed below.
  quotas->assign(k, AccuracySampler::MinPerStratum);
  for (size_t s = 0; s < k; ++s) {
    // Areas of 90 and 10 with n = 50 give 45.5 and 5.5, cut to 45 and 5; the second is raised to
    // 10, which makes 55 points in all. When the total area is 0 the division gives NaN, and the
    // preset quota remains.
    const double q = area[s] * n / total + 0.5;
    // The share is capped before the cast because converting a double beyond the 32-bit range is
    // undefined.
    if (std::isfinite(q)) (*quotas)[s] = static_cast<int32_t>(std::min(std::max<double>(10, std::trunc(q)), 2147483647.0));
  }
  return S_OK;
}

// First counts the rings of each class, then goes over the polygons in passes until the quotas are
// met. Each pass gives a ring at most one point, which spreads the points over the polygons.
// Nothing is written to the output before all points have been placed.
HRESULT WritePolygonPoints(ITable* polygons, const ClassStrata& strata, const std::vector<int32_t>& quotas,
                           bool targetIsGroundTruth, IFeatureClass* points, std::wstring* why,
                           ITrackCancel* tracker) {
  if (!polygons || !points || strata.empty() || quotas.empty()) return E_INVALIDARG;
  const size_t k = quotas.size();
  std::vector<int64_t> parts(k, 0);
  HRESULT hr = ForPolygons(polygons, strata, [&](PolygonRow& p) {
    // The quotas may be fewer than the strata, so the stratum is checked before it is used as an
    // index.
    if (static_cast<size_t>(p.stratum) >= k) return E_BOUNDS;
    int rings = 0;
    ExteriorRings(p.shape.get(), &rings);
    parts[p.stratum] += rings;
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  std::vector<double> probability(k);
  std::vector<int64_t> remaining(quotas.begin(), quotas.end());
  int64_t total = 0;
  for (size_t s = 0; s < k; ++s) {
    // Each class in the quota list needs at least one ring, even if its quota is zero; this also
    // keeps the division below from having a zero divisor.
    if (parts[s] <= 0) {
      *why = L"No polygon of class " + std::to_wstring(strata.StratumClassValues[s]) + L" has an area to place points in";
      return E_FAIL;
    }
    // The chance that a ring is tried in a pass. A quota of 20 over 50 rings gives 0.4, so about
    // 20 rings are tried; a quota of 200 gives 1, and at least 4 passes are needed.
    probability[s] = std::min(1.0, static_cast<double>(quotas[s]) / static_cast<double>(parts[s]));
    // A negative quota counts as zero, so it cannot lower the total that ends the loop.
    total += std::max<int64_t>(remaining[s], 0);
  }
  if (total <= 0) return S_OK;
  auto sr = ReferenceOf(points);
  // The points of a pass go in at its end, through one cursor.
  std::vector<AccuracyPointRecord> placed;
  // A pass that places nothing is given many retries; past them the
  // polygons are taken to hold no room for points (zero area, slivers).
  constexpr int kFruitlessPassLimit = 1000;
  int fruitless = 0;
  while (total > 0) {
    const int64_t before = total;
    hr = ForPolygons(polygons, strata, [&](PolygonRow& p) {
      // Cancel is asked at each polygon, since a single pass may go over many of them.
      if (IsVariantFalseProperty(tracker)) return E_ABORT;
      const int32_t s = p.stratum;
      if (remaining[s] <= 0) return S_OK;
      // Parts from the last; holes are drawn for and skipped like the host's parts.
      std::vector<const OGRLinearRing*> all;
      const OGRwkbGeometryType type = wkbFlatten(p.shape->getGeometryType());
      auto addAll = [&](const OGRPolygon* poly) {
        if (!poly || poly->IsEmpty()) return;
        // Holes follow as null entries, so the list is as long as the ring count on which the
        // probability was based.
        all.push_back(poly->getExteriorRing());
        for (int i = 0; i < poly->getNumInteriorRings(); ++i) all.push_back(nullptr);
      };
      if (type == wkbPolygon) addAll(p.shape->toPolygon());
      if (type == wkbMultiPolygon)
        for (const OGRPolygon* poly : *p.shape->toMultiPolygon()) addAll(poly);
      // The decrement inside the test lets an unsigned index run down to 0 without wrapping
      // around.
      for (size_t j = all.size(); j-- > 0;) {
        if (remaining[s] <= 0) continue;
        // No random number is drawn when the probability is 1, and holes are skipped only after
        // this draw.
        if (probability[s] < 1.0 && RandomFraction() > probability[s]) continue;
        if (!all[j]) continue;
        OGREnvelope env;
        all[j]->getEnvelope(&env);
        // A ring that fills little of its envelope may get no point in ten tries; it has another
        // chance in the next pass.
        for (int attempt = 0; attempt < 10; ++attempt) {
          // Two separate declarators fix the order of the draws, x before y. Drawing inside the
          // constructor's arguments would leave that order to the compiler.
          const double u1 = RandomFraction(), u2 = RandomFraction();
          OGRPoint candidate(env.MinX + (env.MaxX - env.MinX) * u1, env.MinY + (env.MaxY - env.MinY) * u2);
          // The candidate is tested against the whole shape, not just this ring, so a point that
          // falls in a hole is rejected.
          if (!p.shape->Contains(&candidate)) continue;
          AccuracyPointRecord rec;
          rec.X = candidate.getX();
          rec.Y = candidate.getY();
          (targetIsGroundTruth ? rec.GroundTruth : rec.Classified) = static_cast<double>(p.classValue);
          placed.push_back(rec);
          --remaining[s];
          --total;
          break;
        }
      }
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    // Any placed point sets the count back to 0, so only an unbroken series of empty passes ends
    // the run.
    fruitless = total < before ? 0 : fruitless + 1;
    if (fruitless >= kFruitlessPassLimit) {
      // Only the first class that is still short is named in the message.
      for (size_t s = 0; s < k; ++s)
        if (remaining[s] > 0) {
          *why = L"Could not place " + std::to_wstring(remaining[s]) + L" of the " + std::to_wstring(quotas[s]) +
                 L" points of class " + std::to_wstring(strata.StratumClassValues[s]) + L" inside its polygons";
          break;
        }
      return E_FAIL;
    }
  }
  // The records already carry the class in the member chosen by targetIsGroundTruth. Passing that
  // flag on here would swap the two fields.
  return InsertPoints(points, sr.get(), false, placed.size(), [&](size_t i, double* x, double* y, double* t, double* o) {
    *x = placed[i].X;
    *y = placed[i].Y;
    *t = placed[i].Classified;
    *o = placed[i].GroundTruth;
  });
}

// ---------------------------------------------------------------- outputs

HRESULT ReplacedOutput::Open(const std::wstring& path, bool table, std::wstring* why) {
  // Finds the workspace and the final name, then picks a free scratch name under which the caller
  // makes the dataset. The final name itself is not touched until Commit.
  std::string p = Utf8(path);
  // The lower-case copy changes single bytes only, so a position found in it is valid in p as
  // well, and p keeps the spelling of the path.
  std::string lower = p;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // "p.gpkg" names its layer p, as every output does.
  if (lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".gpkg") == 0) {
    // A path "out/points.gpkg" becomes "out/points.gpkg/points".
    const std::string layer = "/" + fs::path(p).stem().string();
    p += layer, lower += layer;
  }
  std::string name;
  HRESULT hr;
  // The position is that of the dot: adding 5 takes in ".gpkg", and adding 6 also steps over the
  // slash to the layer name.
  const size_t at = lower.find(".gpkg/");
  std::error_code ec;
  // Only a package that does not exist yet is made here; an existing one is opened in the other
  // branch and madeFile_ stays empty, so the destructor leaves that file alone.
  if (at != std::string::npos && !fs::exists(p.substr(0, at + 5), ec)) {
    hr = quor::data::OpenGeoPackageWorkspace(p.substr(0, at + 5), true, workspace_.put());
    // The file made: the package's temporary when the run stages it, never
    // what may meanwhile be another run's at the name.
    if (SUCCEEDED(hr)) madeFile_ = Wide(quor::data::WorkspacePathOf(workspace_.get()));
    name = p.substr(at + 6);
  } else {
    hr = quor::data::OpenWorkspaceOfPath(p, workspace_.put(), &name);
  }
  if (FAILED(hr) || !workspace_) {
    *why = L"Cannot write the output '" + path + L"': " + Wide(quor::data::LastErrorMessage());
    return FAILED(hr) ? hr : E_FAIL;
  }
  // A folder's datasets are renamed by their stem; a Shapefile's is opened
  // by it too, any other format's by its whole file name.
  std::string extension;
  if (at == std::string::npos) {
    // "points.shp" gives the name "points" and no extension, while "points.csv" keeps the name
    // "points.csv", is renamed to "points" and remembers ".csv".
    fs::path f(name);
    std::string ext = f.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".shp" || ext == ".dbf") name = f.stem().string();
    else if (!ext.empty()) extension = f.extension().string();
  }
  name_ = Wide(name);
  renameTo_ = extension.empty() ? name_ : Wide(fs::path(name).stem().string());
  package_ = at != std::string::npos;
  if (name_.empty()) {
    *why = L"The output '" + path + L"' names no dataset";
    return E_INVALIDARG;
  }
  auto fw = As<IFeatureWorkspace>(workspace_.get());
  if (!fw) return E_FAIL;
  if (!package_) {
    // A file is made under a hidden name of this process, which a later run
    // clears should this one be killed; it keeps the output's extension.
    const std::string folder = quor::data::WorkspacePathOf(workspace_.get());
    const std::string prefix = "." + Utf8(renameTo_) + ".tmp-";
    quor::data::RemoveOrphanedTemporaries(folder, prefix, false);
    // A path without an extension of its own, and a Shapefile or dBASE path cut to its stem above,
    // gets the extension that fits the kind of output.
    if (extension.empty()) extension = table ? ".dbf" : ".shp";
    std::random_device rd;
    // A candidate that already exists is skipped and another random suffix drawn; after 100 the
    // output is given up.
    for (int n = 0; n < 100; ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
      const std::string candidate = quor::data::OwnedTempPrefix(prefix) + suffix + extension;
      if (fs::exists(fs::path(folder) / candidate, ec)) continue;
      scratch_ = Wide(candidate);
      // Records which final file this temporary stands for; the dataset itself is made only after
      // Open returns.
      quor::data::NoteTemporaryOf((fs::path(folder) / (Utf8(renameTo_) + extension)).string(),
                                  (fs::path(folder) / candidate).string());
      return S_OK;
    }
    return E_FAIL;
  }
  // Layers in a package get visible scratch names, such as "points_new4242_1" for process 4242.
  // The number goes up while a file or layer of that name exists.
  for (int n = 1; n < 10000; ++n) {
    // The process id keeps the scratch names of two runs apart.
    std::wstring candidate =
        renameTo_ + L"_new" + std::to_wstring(::getpid()) + L"_" + std::to_wstring(n) + Wide(extension);
    ComPtr<ITable> existing;
    const std::wstring folderPath = Wide(quor::data::WorkspacePathOf(workspace_.get())) + L"/" + candidate;
    if (fs::exists(Utf8(folderPath), ec) || fs::exists(Utf8(folderPath) + ".shp", ec) ||
        fs::exists(Utf8(folderPath) + ".dbf", ec))
      continue;
    // Opening the name successfully means the layer is already there, so the next number is tried.
    if (at != std::string::npos && SUCCEEDED(fw->OpenTable(BString(candidate.c_str()), existing.put()))) continue;
    scratch_ = candidate;
    return S_OK;
  }
  return E_FAIL;
}

// Looks for a dataset under the final name, not the scratch one, by trying to open it.
bool ReplacedOutput::TargetExists() const {
  auto fw = As<IFeatureWorkspace>(workspace_.get());
  ComPtr<ITable> existing;
  return fw && SUCCEEDED(fw->OpenTable(BString(name_.c_str()), existing.put())) && existing;
}

// Takes the dataset by value because it has to be closed before it is moved. A reference that the
// caller keeps would hold it open, so the caller's own should be given up.
HRESULT ReplacedOutput::Commit(ComPtr<IUnknown> made, std::wstring* why) {
  if (!made) return E_POINTER;
  if (!package_) {
    // The path must be read before the dataset is released, since nothing can be asked of it
    // afterwards.
    const std::string temp = quor::data::PathOf(made.get());
    const std::string target =
        (fs::path(quor::data::WorkspacePathOf(workspace_.get())) / (Utf8(renameTo_) + fs::path(temp).extension().string()))
            .string();
    // Closing writes the rest and checks it whole; one that is not is gone.
    made = nullptr;
    std::error_code ec;
    // A temporary file that is gone after closing means the write did not complete. The write
    // fault code makes ClassificationTool::Execute add the data layer's own message.
    if (temp.empty() || !fs::exists(temp, ec)) {
      *why = Wide(quor::data::LastErrorMessage());
      return QUOR_E_WRITE_FAULT;
    }
    quor::data::PendingOutput pending;
    // Whether an existing target may be replaced follows the run's overwrite setting, and a
    // refusal comes back as an error with its reason.
    HRESULT hr = pending.Adopt(temp, target, quor::host::RunOverwrite() > 0);
    if (SUCCEEDED(hr)) hr = pending.Commit();
    if (FAILED(hr)) {
      *why = Wide(quor::data::LastErrorMessage());
      return hr;
    }
    // From here on the destructor leaves the workspace and its files alone.
    committed_ = true;
    return S_OK;
  }
  auto created = As<IDataset>(made.get());
  if (!created) return E_NOINTERFACE;
  auto fw = As<IFeatureWorkspace>(workspace_.get());
  // The check for another run's output and the rename over its name are one
  // step for every run writing into this folder or package.
  const std::string where = quor::data::WorkspacePathOf(workspace_.get());
  std::error_code ec;
  // The lock is held until the function returns, so the replacement and the plain rename below are
  // both covered. For a package the lock is on the folder that holds it.
  const quor::data::FolderCommitLock lock(fs::is_directory(where, ec) ? where
                                                                      : fs::path(where).parent_path().string());
  ComPtr<ITable> existing;
  if (fw && SUCCEEDED(fw->OpenTable(BString(name_.c_str()), existing.put())) && existing) {
    // One that another run made while this one ran is replaced only when
    // overwriting; the host refused one that was there before the run.
    if (quor::host::RunOverwrite() == 0) {
      *why = L"The output '" + name_ + L"' was made by another run while this one ran; it is left as that run wrote it.";
      return QUOR_E_ALREADY_EXISTS;
    }
    // The old layer goes and the new one takes its name in one transaction:
    // a failure between the two leaves the old one.
    existing = nullptr;
    // All handles on the two layers are released before the package is changed under them.
    created = nullptr;
    made = nullptr;
    HRESULT hr = quor::data::ReplacePackageLayer(where, Utf8(name_), Utf8(scratch_));
    if (FAILED(hr)) {
      *why = Wide(quor::data::LastErrorMessage());
      return hr;
    }
    committed_ = true;
    return S_OK;
  }
  // No layer has the final name, so renaming the scratch layer is enough.
  HRESULT hr = created->Rename(BString(renameTo_.c_str()));
  if (FAILED(hr)) {
    *why = L"Cannot put the output in place as '" + name_ + L"': " + Wide(quor::data::LastErrorMessage());
    return hr;
  }
  committed_ = true;
  return S_OK;
}

// Undoes an output that was not committed: the scratch dataset is deleted, and a package that Open
// made itself is removed as a whole. A package that existed before loses only the scratch layer.
ReplacedOutput::~ReplacedOutput() {
  if (committed_ || !workspace_) return;
  // The clearing up keeps the words of the failure that led to it.
  struct KeepLastError {
    std::string text = quor::data::LastErrorMessage();
    // This object is declared first and so destroyed last, which puts the message back after the
    // deletions below have run.
    ~KeepLastError() { quor::data::Fail(S_OK, text); }
  } keep;
  if (auto fw = As<IFeatureWorkspace>(workspace_.get())) {
    ComPtr<ITable> scratch;
    if (!scratch_.empty() && SUCCEEDED(fw->OpenTable(BString(scratch_.c_str()), scratch.put())) && scratch)
      if (auto ds = As<IDataset>(scratch.get())) ds->Delete();
  }
  // The workspace is closed before its file is removed.
  workspace_ = nullptr;
  if (!madeFile_.empty()) {
    std::error_code ec;
    // The overload with an error code does not throw when the file cannot be removed; an exception
    // leaving a destructor would end the process.
    fs::remove(Utf8(madeFile_), ec);
  }
}

}  // namespace ZuClassify
