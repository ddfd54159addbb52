/*
 * Gives datasets names that can be opened again later, copies tables into a workspace, and ties a
 * feature class to a filter and a field. A name keeps a path and a kind, and the kind picks the
 * opening call when Open runs. A descriptor is empty until Create succeeds; after that it passes
 * searches and spatial questions on to the class it holds. CopyTable creates the target from the
 * source's fields, maps field to field, then moves the rows through one row buffer.
 */
#include "platform/host/data/dataset_names.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"

#include <vector>

namespace quor::data {

namespace {

BSTR Bstr(const std::string& s) { return SysAllocString(FromUtf8Lossy(s).c_str()); }

// The path is not tried until Open, so a name can be made before its dataset exists and can
// outlive it.
class DatasetName final : public ComObject<IName> {
 public:
  DatasetName(std::string path, LONG type) : path_(std::move(path)), type_(type) {}

  HRESULT get_NameString(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = Bstr(path_);
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_NameString(BSTR text) override {
    // Null counts as empty text. When the text does not convert, path_ keeps its earlier value.
    auto s = WideToUtf8(text ? text : L"");
    if (!s) return Fail(E_INVALIDARG, "The dataset name is not valid text");
    path_ = *s;
    return S_OK;
  }
  HRESULT Open(IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT hr = E_INVALIDARG;
    switch (type_) {
      case quorDTRasterDataset: {
        ComPtr<IRasterDataset> ds;
        hr = OpenRasterDataset(path_, false, ds.put());
        // Detach passes the reference on to the caller; on failure *object stays null.
        if (SUCCEEDED(hr)) *object = ds.Detach();
        return hr;
      }
      case quorDTFeatureClass: {
        ComPtr<IFeatureClass> fc;
        hr = OpenFeatureClass(path_, fc.put());
        if (SUCCEEDED(hr)) *object = fc.Detach();
        return hr;
      }
      case quorDTTable: {
        ComPtr<ITable> t;
        hr = OpenTable(path_, t.put());
        if (SUCCEEDED(hr)) *object = t.Detach();
        return hr;
      }
      default:
        return Fail(E_INVALIDARG, "Cannot open '" + path_ + "': unknown kind of dataset " + std::to_string(type_));
    }
  }

 private:
  std::string path_;
  LONG type_;
};

// fc_ and filter_ are set together in Create, so a test of either one tells whether the descriptor
// can be used.
class Descriptor final : public ComObject<IFeatureClassDescriptor, IGeoDataset, IDescriptorState> {
 public:
  HRESULT Create(IFeatureClass* fc, IQueryFilter* filter, BSTR field) override {
    if (!fc) return E_POINTER;
    auto f = WideToUtf8(field ? field : L"");
    if (!f) return Fail(E_INVALIDARG, "The field name is not valid text");
    ComPtr<IQueryFilter> q(filter);
    if (!q) {
      HRESULT hr = CreateQueryFilter("", q.put());
      if (FAILED(hr)) return hr;
    }
    // Assigned after the checks have passed, so a failed Create leaves the earlier class, filter
    // and field in place.
    fc_ = fc, filter_ = q, field_ = *f;
    return S_OK;
  }
  HRESULT get_FeatureClass(IFeatureClass** fc) override { return Hand(fc_, fc); }
  HRESULT get_QueryFilter(IQueryFilter** q) override { return Hand(filter_, q); }
  HRESULT get_FieldName(BSTR* f) override {
    if (!f) return E_POINTER;
    *f = Bstr(field_);
    return *f ? S_OK : E_OUTOFMEMORY;
  }
  // The reference is set on the held filter for the class's shape field. When the caller gave
  // Create a filter, that same object is changed, and whoever else uses it sees the change.
  HRESULT putref_OutputSpatialReference(ISpatialReference* sr) override {
    if (!filter_) return Unready();
    BSTR shape = nullptr;
    fc_->get_ShapeFieldName(&shape);
    HRESULT hr = filter_->putref_OutputSpatialReference(shape, sr);
    SysFreeString(shape);
    return hr;
  }
  HRESULT Search(VARIANT_BOOL recycling, IFeatureCursor** cursor) override {
    if (!cursor) return E_POINTER;
    *cursor = nullptr;
    if (!fc_) return Unready();
    return fc_->Search(filter_.get(), recycling, cursor);
  }

  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = nullptr;
    ComPtr<IGeoDataset> g = fc_ ? fc_.As<IGeoDataset>() : ComPtr<IGeoDataset>();
    return g ? g->get_SpatialReference(sr) : Unready();
  }
  HRESULT get_Extent(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    ComPtr<IGeoDataset> g = fc_ ? fc_.As<IGeoDataset>() : ComPtr<IGeoDataset>();
    return g ? g->get_Extent(e) : Unready();
  }

  HRESULT get_Ready(VARIANT_BOOL* ready) override {
    return ready ? (*ready = fc_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }

 private:
  static HRESULT Unready() { return Fail(E_FAIL, "The feature descriptor holds no feature class"); }
  // The caller owns the reference added here. A null member, as before Create, comes out as a null
  // pointer with S_OK, not as an error.
  template <class T>
  static HRESULT Hand(const ComPtr<T>& have, T** out) {
    if (!out) return E_POINTER;
    *out = have.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }

  ComPtr<IFeatureClass> fc_;
  ComPtr<IQueryFilter> filter_;
  std::string field_;
};

std::string FieldName(IField* f) {
  BSTR b = nullptr;
  f->get_Name(&b);
  std::string s = ToUtf8Lossy(b ? b : L"");
  SysFreeString(b);
  return s;
}

}  // namespace

HRESULT CreateDatasetName(const std::string& path, LONG type, IName** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (path.empty()) return Fail(E_INVALIDARG, "A dataset without a path has no name to open it by");
  return MakeObject<DatasetName>(out, path, type);
}

HRESULT CopyTable(ITable* source, const std::string& name, IWorkspace* ws, IDataset** out) {
  if (!source || !ws || !out) return E_POINTER;
  *out = nullptr;
  ComPtr<IFeatureWorkspace> fw;
  if (FAILED(ws->QueryInterface(uuidof<IFeatureWorkspace>(), fw.put_void())))
    return Fail(E_INVALIDARG, "Cannot copy '" + name + "': the workspace holds no tables");
  ComPtr<IFields> fields;
  HRESULT hr = source->get_Fields(fields.put());
  if (FAILED(hr)) return hr;
  BSTR n = Bstr(name);
  ComPtr<ITable> copy;
  ComPtr<IFeatureClass> fc;
  // A feature class is a table too, so the source is asked for that interface first: CreateTable
  // is not given a shape field, CreateFeatureClass is.
  if (SUCCEEDED(source->QueryInterface(uuidof<IFeatureClass>(), fc.put_void()))) {
    BSTR shape = nullptr;
    fc->get_ShapeFieldName(&shape);
    ComPtr<IFeatureClass> made;
    hr = fw->CreateFeatureClass(n, fields.get(), nullptr, nullptr, quorFTSimple, shape, nullptr, made.put());
    SysFreeString(shape);
    if (SUCCEEDED(hr)) copy = made.As<ITable>();
  } else {
    hr = fw->CreateTable(n, fields.get(), nullptr, nullptr, nullptr, copy.put());
  }
  SysFreeString(n);
  if (FAILED(hr)) return hr;
  if (!copy) return Fail(E_FAIL, "Cannot copy '" + name + "'");
  ComPtr<IDataset> made = copy.As<IDataset>();

  // Source field i goes to target field map[i] (by name; by position when a
  // format shortened the names), -1 for the object id.
  ComPtr<IFields> to;
  copy->get_Fields(to.put());
  LONG count = 0, toCount = 0;
  fields->get_FieldCount(&count);
  to->get_FieldCount(&toCount);
  std::vector<LONG> map(static_cast<size_t>(count), -1);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> f;
    fields->get_Field(i, f.put());
    int32_t type = 0;
    f->get_Type(&type);
    // Object ids are not carried over; the map keeps -1 for this field and the row loop skips it.
    if (type == quorFieldTypeOID) continue;
    BSTR fn = Bstr(FieldName(f.get()));
    LONG j = -1;
    to->FindField(fn, &j);
    SysFreeString(fn);
    // With source fields OBJECTID, SHAPE, POPULATION_2020 and target fields OBJECTID, SHAPE,
    // POPULATION, the third is not found by name, but both sides count 3, so i = 2 gives j = 2.
    // With unequal counts a position proves nothing: the field stays at -1 and its values are left
    // out.
    if (j < 0 && count == toCount) j = i;
    map[static_cast<size_t>(i)] = j;
  }

  ComPtr<ICursor> rows, ins;
  ComPtr<IRowBuffer> buf;
  // The message is read first, before the releases and Delete can replace it. The cursors, the
  // buffer and the table reference are dropped before Delete, so that this function does not
  // itself hold the table open while it is removed.
  auto fail = [&](HRESULT code) {
    std::string why = LastErrorMessage();
    rows = nullptr, ins = nullptr, buf = nullptr;
    copy = nullptr;
    made->Delete();
    return Fail(code, "Cannot copy '" + name + "': " + (why.empty() ? "a row could not be written" : why));
  };
  if (FAILED(hr = source->Search(nullptr, VARIANT_TRUE, rows.put())) || FAILED(hr = copy->Insert(VARIANT_TRUE, ins.put())) ||
      FAILED(hr = copy->CreateRowBuffer(buf.put())))
    return fail(hr);
  for (;;) {
    ComPtr<IRow> row;
    hr = rows->NextRow(row.put());
    if (FAILED(hr)) return fail(hr);
    // The end of the rows shows as a success code other than S_OK or as a null row; neither is a
    // failure.
    if (hr != S_OK || !row) break;
    for (LONG i = 0; i < count; ++i) {
      LONG j = map[static_cast<size_t>(i)];
      if (j < 0) continue;
      VARIANT v;
      VariantInit(&v);
      hr = row->get_Value(i, &v);
      if (SUCCEEDED(hr)) hr = buf->put_Value(j, v);
      // Cleared before hr is looked at, so a string or object in the value is released on the
      // failing path as well.
      VariantClear(&v);
      if (FAILED(hr)) return fail(hr);
    }
    if (FAILED(hr = ins->InsertRow(buf.get(), nullptr))) return fail(hr);
  }
  // Insertion may be buffered, so a write can still fail here; the copy is then deleted just as
  // for a failed row, and *out is set only after this.
  if (FAILED(hr = ins->Flush())) return fail(hr);
  *out = made.Detach();
  return S_OK;
}

HRESULT CreateFeatureClassDescriptor(IFeatureClass* fc, IQueryFilter* filter, const std::string& field,
                                     IFeatureClassDescriptor** out) {
  if (!fc || !out) return E_POINTER;
  *out = nullptr;
  // d owns the new object until Detach, so a failed Create releases it and *out stays null.
  ComPtr<IFeatureClassDescriptor> d;
  HRESULT hr = MakeObject<Descriptor>(d.put());
  if (FAILED(hr)) return hr;
  BSTR f = Bstr(field);
  hr = d->Create(fc, filter, f);
  SysFreeString(f);
  if (FAILED(hr)) return hr;
  *out = d.Detach();
  return S_OK;
}

}  // namespace quor::data
