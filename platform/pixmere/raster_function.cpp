/*
 * Keeps a raster function and its arguments in storable form and works out an output grid from
 * input rasters. Argument values pass through one tagged JSON form, made by Encode and read by
 * Decode; the stream and XML paths of the arguments both use it, and PutValue uses it as its
 * admission test. A function is saved as a counted JSON head, followed by a blob of its arguments
 * when it has some, and loading ends by binding those arguments again. HelperBind has to come
 * before HelperRead, because the bound raster supplies the grid onto which other inputs are set.
 */
#include "platform/pixmere/raster_function.h"

#include "platform/com/text.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/interfaces.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

using quor::ComPtr;
using nlohmann::json;

namespace {

// Text that cannot be converted becomes an empty string, so callers here get no error for it.
std::string U8(const std::wstring& w) { return quor::WideToUtf8(w).value_or(std::string()); }
std::wstring W(const std::string& s) { return quor::FromUtf8Lossy(s); }
// The length is taken from the BSTR itself, so embedded nulls survive. A null BSTR counts as empty
// text, as is usual in COM.
std::wstring Str(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// The path of a raster's dataset; empty when it has none on disk.
std::string RasterPath(IUnknown* object) {
  // A raster is named by its dataset, so that is fetched first; any other object is handed to
  // PathOf as it is.
  ComPtr<IRaster2> r2;
  if (object && SUCCEEDED(object->QueryInterface(uuidof<IRaster2>(), r2.put_void())) && r2) {
    ComPtr<IRasterDataset> ds;
    r2->get_RasterDataset(ds.put());
    return quor::data::PathOf(ds.get());
  }
  return quor::data::PathOf(object);
}

// A value as JSON: ["i", n], ["d", x], ["s", text], ["D", [x...]], ["S", [text...]], ["R", [path...]].
HRESULT Encode(const VARIANT& v, json* out) {
  // The tag records the kind apart from the JSON number type, so a double 3.0 comes back as a
  // double and not as an integer. Both integer kinds share the tag "i", so a VT_I2 value is
  // restored by Decode as a 32-bit one.
  switch (v.vt) {
    case VT_I4: *out = json::array({"i", v.lVal}); return S_OK;
    case VT_I2: *out = json::array({"i", v.iVal}); return S_OK;
    case VT_R8: *out = json::array({"d", v.dblVal}); return S_OK;
    case VT_BSTR: *out = json::array({"s", U8(Str(v.bstrVal))}); return S_OK;
    case VT_UNKNOWN: break;
    default: return E_INVALIDARG;
  }
  IUnknown* u = v.punkVal;
  if (!u) return E_INVALIDARG;
  ComPtr<IDoubleArray> d;
  ComPtr<IStringArray> s;
  ComPtr<IArray> a;
  LONG n = 0;
  json items = json::array();
  // The object is probed for three interfaces in turn, and the first that answers decides the tag.
  // An object with none of them is refused at the end.
  if (SUCCEEDED(u->QueryInterface(uuidof<IDoubleArray>(), d.put_void())) && d) {
    d->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
      double x = 0;
      d->get_Element(i, &x);
      items.push_back(x);
    }
    *out = json::array({"D", items});
    return S_OK;
  }
  if (SUCCEEDED(u->QueryInterface(uuidof<IStringArray>(), s.put_void())) && s) {
    s->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
      BString t;
      s->get_Element(i, t.put());
      items.push_back(U8(t.c_str()));
    }
    *out = json::array({"S", items});
    return S_OK;
  }
  if (SUCCEEDED(u->QueryInterface(uuidof<IArray>(), a.put_void())) && a) {
    int32_t count = 0;
    a->get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<IUnknown> e;
      a->get_Element(i, e.put());
      std::string path = RasterPath(e.get());
      if (path.empty()) return E_INVALIDARG;  // a raster that cannot be named again
      items.push_back(path);
    }
    *out = json::array({"R", items});
    return S_OK;
  }
  return E_INVALIDARG;
}

// The reverse of Encode. The result is assigned only in the return statements, after the whole
// payload has been read, so a failure leaves *out as it was.
HRESULT Decode(const json& j, Variant* out) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_string()) return E_INVALIDARG;
  const std::string kind = j[0].get<std::string>();
  const json& p = j[1];
  // Tag and JSON type must agree. ["d", 3] is accepted because a whole number is still a number,
  // whereas ["i", 2.5] matches no scalar case, is no list either, and ends as E_INVALIDARG.
  if (kind == "i" && p.is_number_integer()) return *out = Variant(static_cast<int32_t>(p.get<int64_t>())), S_OK;
  if (kind == "d" && p.is_number()) return *out = Variant(p.get<double>()), S_OK;
  if (kind == "s" && p.is_string()) return *out = Variant(W(p.get<std::string>()).c_str()), S_OK;
  if (!p.is_array()) return E_INVALIDARG;
  if (kind == "D") {
    ComPtr<IDoubleArray> d;
    CreateDoubleArray(d.put());
    for (const auto& x : p) {
      if (!x.is_number()) return E_INVALIDARG;
      d->Add(x.get<double>());
    }
    return *out = Variant(static_cast<IUnknown*>(d.get())), S_OK;
  }
  if (kind == "S") {
    ComPtr<IStringArray> s;
    CreateStringArray(s.put());
    for (const auto& x : p) {
      if (!x.is_string()) return E_INVALIDARG;
      s->Add(BString(W(x.get<std::string>()).c_str()));
    }
    return *out = Variant(static_cast<IUnknown*>(s.get())), S_OK;
  }
  if (kind == "R") {
    auto a = quor::host::MakeArray();
    for (const auto& x : p) {
      if (!x.is_string()) return E_INVALIDARG;
      ComPtr<IRasterDataset> ds;
      // Rasters are stored by path only, so decoding has to open them again. One dataset that does
      // not open fails the whole value, with the HRESULT of the opening.
      HRESULT hr = quor::data::OpenRasterDataset(x.get<std::string>(), false, ds.put());
      if (FAILED(hr)) return hr;
      a->Add(ds.get());
    }
    return *out = Variant(static_cast<IUnknown*>(a.get())), S_OK;
  }
  return E_INVALIDARG;
}

// A blob is a 32-bit byte count in the machine's own byte order, then the bytes: the text "[]"
// takes 4 + 2 = 6 bytes. An empty text writes the count alone.
HRESULT WriteBlob(IStream* stream, const std::string& bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  HRESULT hr = BsStreamWrite(stream, &n, sizeof n);
  if (SUCCEEDED(hr) && n) hr = BsStreamWrite(stream, bytes.data(), n);
  return hr;
}

HRESULT ReadBlob(IStream* stream, std::string* bytes) {
  uint32_t n = 0;
  HRESULT hr = BsStreamRead(stream, &n, sizeof n);
  if (FAILED(hr)) return hr;
  // The count is read from the stream, so it is bounded before memory is taken for it. Exactly 64
  // << 20 = 67,108,864 bytes still passes. The head of a function comes through here too and has
  // the same limit.
  if (n > (64u << 20)) return E_INVALIDARG;  // no argument set is this large
  bytes->assign(n, '\0');
  return n ? BsStreamRead(stream, bytes->data(), n) : S_OK;
}

// A null raster, or one without IRasterProps, reaches BoxOf as a null envelope. There is no
// HRESULT; ComputeExtent looks at the box's empty flag instead.
quor::data::Box RasterBox(IRaster* r) {
  ComPtr<IRasterProps> p;
  ComPtr<IEnvelope> e;
  if (r && SUCCEEDED(r->QueryInterface(uuidof<IRasterProps>(), p.put_void())) && p) p->get_Extent(e.put());
  return quor::data::BoxOf(e.get());
}

}  // namespace

// ---------------------------------------------------------------- arguments

HRESULT BasicFunctionArguments::GetValue(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  // Emptied first, so a missing name yields VT_EMPTY with S_FALSE. ReadObject and ReadInteger rely
  // on that and ignore the result. VariantInit frees nothing, so the caller must not pass a
  // variant that still owns something.
  VariantInit(value);
  const std::wstring n = Str(name);
  // Names are compared exactly, case included, and the first match wins.
  for (auto& [k, v] : values_)
    if (k == n) return VariantCopy(value, &v);
  return S_FALSE;
}

HRESULT BasicFunctionArguments::PutValue(BSTR name, VARIANT value) {
  const std::wstring n = Str(name);
  if (n.empty()) return E_INVALIDARG;
  // The encoding is thrown away; it only proves that Save will have a form for the value. An array
  // holding a raster without a path is therefore refused here, before dirty_ or the values change.
  json probe;
  if (FAILED(Encode(value, &probe))) return E_INVALIDARG;
  dirty_ = true;
  // A name that exists keeps its place in the list, so ToText writes names in the order in which
  // they were first put.
  for (auto& [k, v] : values_)
    if (k == n) return v = Variant(value), S_OK;
  values_.emplace_back(n, Variant(value));
  return S_OK;
}

HRESULT BasicFunctionArguments::Remove(BSTR name) {
  const std::wstring n = Str(name);
  // remove_if moves the kept entries forward and returns where they end. When that is still end(),
  // nothing matched, and the dirty flag stays as it was.
  auto it = std::remove_if(values_.begin(), values_.end(), [&](const auto& e) { return e.first == n; });
  if (it == values_.end()) return S_FALSE;
  values_.erase(it, values_.end());
  dirty_ = true;
  return S_OK;
}

HRESULT BasicFunctionArguments::RemoveAll() {
  values_.clear();
  dirty_ = true;
  return S_OK;
}

HRESULT BasicFunctionArguments::get_Count(LONG* count) {
  return count ? (*count = static_cast<LONG>(values_.size()), S_OK) : E_POINTER;
}

// The text is a list of pairs and not a JSON object, which keeps the order of the values: a double
// 0.5 named k becomes [["k",["d",0.5]]]. The output is assigned only once each value has been
// encoded.
HRESULT BasicFunctionArguments::ToText(std::string* text) const {
  json o = json::array();
  for (const auto& [k, v] : values_) {
    json e;
    HRESULT hr = Encode(v, &e);
    if (FAILED(hr)) return hr;
    o.push_back(json::array({U8(k), e}));
  }
  *text = o.dump();
  return S_OK;
}

HRESULT BasicFunctionArguments::FromText(const std::string& text) {
  // The last argument switches exceptions off, so malformed text comes back as a discarded value
  // and is tested for on the next line.
  json o = json::parse(text, nullptr, false);
  if (o.is_discarded() || !o.is_array()) return E_INVALIDARG;
  // Entries are collected aside and moved in at the end. If any of them is malformed or its raster
  // does not open, the present values stay untouched.
  std::vector<std::pair<std::wstring, Variant>> read;
  for (const auto& e : o) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_string()) return E_INVALIDARG;
    Variant v;
    HRESULT hr = Decode(e[1], &v);
    if (FAILED(hr)) return hr;
    read.emplace_back(W(e[0].get<std::string>()), v);
  }
  values_ = std::move(read);
  return S_OK;
}

HRESULT BasicFunctionArguments::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  std::string text;
  HRESULT hr = ToText(&text);  // all of it before any byte is written
  if (FAILED(hr)) return hr;
  hr = WriteBlob(stream, text);
  if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
  return hr;
}

HRESULT BasicFunctionArguments::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::string text;
  HRESULT hr = ReadBlob(stream, &text);
  if (FAILED(hr)) return hr;
  return FromText(text);
}

HRESULT BasicFunctionArguments::GetSizeMax(uint64_t* size) {
  if (!size) return E_POINTER;
  // The size is found by producing the very text that Save would write, plus 4 bytes for the count
  // in front of it, so it costs as much as an encoding.
  std::string text;
  HRESULT hr = ToText(&text);
  *size = text.size() + 4;
  return hr;
}

HRESULT BasicFunctionArguments::SerializeNamed(IXMLSerializeData* data, const wchar_t* typeName) {
  if (!data) return E_POINTER;
  std::string text;
  HRESULT hr = ToText(&text);
  if (FAILED(hr)) return hr;
  data->put_TypeName(BString(typeName));
  // The whole set goes into one element as the same JSON text that the stream form holds, so a new
  // kind of value needs changes only in Encode and Decode.
  return data->WriteString(BString(L"Values"), BString(W(text).c_str()));
}

HRESULT BasicFunctionArguments::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  BString text;
  // A missing element is reported as S_FALSE, which SUCCEEDED would let through, hence the
  // comparison with S_OK.
  if (data->ReadString(BString(L"Values"), text.put()) != S_OK) return E_INVALIDARG;
  return FromText(U8(text.c_str()));
}

HRESULT BasicFunctionArguments::ReadObject(const wchar_t* name, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Variant v;
  GetValue(BString(name), &v);
  // The caller receives a reference of its own and has to release it. A value of another kind is
  // treated like an absent one: null, with S_OK.
  if (v.vt == VT_UNKNOWN && v.punkVal) (*out = v.punkVal)->AddRef();
  return S_OK;
}

HRESULT BasicFunctionArguments::ReadInteger(const wchar_t* name, int32_t dflt, int32_t* out) {
  if (!out) return E_POINTER;
  *out = dflt;
  Variant v;
  GetValue(BString(name), &v);
  // Only the two integer kinds are taken. A double or a text under this name leaves dflt in place
  // and still returns S_OK.
  if (v.vt == VT_I4) *out = v.lVal;
  else if (v.vt == VT_I2) *out = v.iVal;
  return S_OK;
}

HRESULT BasicFunctionArguments::UpdateRasterValue(const wchar_t* name, IJSONObject* json, IUnknown*, int32_t, int32_t,
                                                  int32_t) {
  if (!json) return E_INVALIDARG;
  ComPtr<IJSONArray> array;
  VARIANT_BOOL found = VARIANT_FALSE;
  HRESULT hr = json->QueryArray(BString(name), array.put(), &found);
  if (FAILED(hr)) return hr;
  if (!found || !array) return S_OK;
  LONG n = 0;
  array->get_Count(&n);
  // The array is filled completely before PutValue is reached, so an element that is no text, or a
  // path that does not open, leaves the earlier argument in force. An empty list in the template
  // is stored as an empty array and not treated as absent.
  auto rasters = quor::host::MakeArray();
  for (LONG i = 0; i < n; ++i) {
    BString path;
    VARIANT_BOOL ok = VARIANT_FALSE;
    array->GetString(i, path.put(), &ok);
    if (!ok) return E_FAIL;
    ComPtr<IRasterDataset> ds;
    hr = quor::data::OpenRasterDataset(U8(path.c_str()), false, ds.put());
    if (FAILED(hr)) return hr;
    rasters->Add(ds.get());
  }
  Variant v(static_cast<IUnknown*>(rasters.get()));
  return PutValue(BString(name), v);
}

HRESULT OpenRasterArgument(IUnknown* object, IRaster** raster) {
  if (!raster) return E_POINTER;
  *raster = nullptr;
  if (!object) return E_INVALIDARG;
  ComPtr<IRasterDataset> ds;
  std::string path;
  // The first interface that answers decides where the path comes from: the catalog path of a data
  // element, the text of a value, or else the path of the raster's dataset. An empty path from the
  // chosen source is not followed by a try at the next one.
  if (ComPtr<IDataElement> de; SUCCEEDED(object->QueryInterface(uuidof<IDataElement>(), de.put_void())) && de) {
    BString p;
    de->get_CatalogPath(p.put());
    path = U8(p.c_str());
  } else if (ComPtr<IGPValue> v; SUCCEEDED(object->QueryInterface(uuidof<IGPValue>(), v.put_void())) && v) {
    path = U8(quor::host::ValueText(v.get()).c_str());
  } else {
    path = RasterPath(object);
  }
  // A new view each time: the function changes its grid and type.
  if (path.empty()) return E_INVALIDARG;
  // Only the path is taken from the object. The result is the default raster of a newly opened
  // dataset, so grid settings made on the raster passed in do not apply to it.
  HRESULT hr = quor::data::OpenRasterDataset(path, false, ds.put());
  if (FAILED(hr)) return hr;
  return ds->CreateDefaultRaster(raster);
}

// ---------------------------------------------------------------- function

HRESULT BasicFunction::get_Name(BSTR* n) { return n ? (*n = SysAllocString(name_.c_str()), S_OK) : E_POINTER; }
HRESULT BasicFunction::put_Name(BSTR n) {
  name_ = Str(n);
  return S_OK;
}
HRESULT BasicFunction::get_Description(BSTR* t) {
  return t ? (*t = SysAllocString(description_.c_str()), S_OK) : E_POINTER;
}
HRESULT BasicFunction::put_Description(BSTR t) {
  description_ = Str(t);
  return S_OK;
}
// Answers with outputType_, while put_PixelType stores pixelType_, which is also the one that Save
// and Serialize write.
HRESULT BasicFunction::get_PixelType(rstPixelType* t) { return t ? (*t = outputType_, S_OK) : E_POINTER; }
HRESULT BasicFunction::put_PixelType(rstPixelType t) {
  if (!quor::data::IsValidPixelType(t)) return E_INVALIDARG;
  pixelType_ = t;
  return S_OK;
}
HRESULT BasicFunction::get_Valid(VARIANT_BOOL* v) {
  // Both are needed: the bound_ mark and a raster held through HelperBind.
  return v ? (*v = bound_ && helperRaster_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
}
HRESULT BasicFunction::get_RasterInfo(IUnknown** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (!helperRaster_) return E_UNEXPECTED;
  // This is the bound raster itself under another interface, not a copy. Changing the properties
  // through it changes the grid that HelperRead applies to other inputs.
  return helperRaster_->QueryInterface(uuidof<IRasterProps>(), reinterpret_cast<void**>(info));
}

HRESULT BasicFunction::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  json head = {{"name", U8(name_)}, {"description", U8(description_)}, {"pixelType", static_cast<int>(pixelType_)}};
  std::string args;
  if (boundArguments_) {
    ComPtr<IPersistStream> p;
    if (FAILED(boundArguments_->QueryInterface(uuidof<IPersistStream>(), p.put_void())) || !p) return E_FAIL;
    // The arguments go to a stream of their own first: a refusal leaves
    // nothing half written.
    ComPtr<IStream> inner;
    // The inner stream carries the document version of the outer one, so arguments that ask for it
    // write for the same document.
    HRESULT hr = CreateMemoryStream(inner.put(), BsStreamGetDocumentVersion(stream));
    if (SUCCEEDED(hr)) hr = p->Save(inner.get(), clearDirty);
    if (FAILED(hr)) return hr;
    auto bytes = MemoryStreamBytes(inner.get());
    args.assign(bytes.begin(), bytes.end());
    // Load reads a second blob only when this key is there. Without it, reading stops right after
    // the head, which leaves the stream at whatever was written next.
    head["arguments"] = true;
  }
  HRESULT hr = WriteBlob(stream, head.dump());
  // The arguments' bytes are counted once more here. Arguments whose text is "[]" make an inner
  // blob of 6 bytes, which takes 10 in the outer stream.
  if (SUCCEEDED(hr) && boundArguments_) hr = WriteBlob(stream, args);
  return hr;
}

HRESULT BasicFunction::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::string text;
  HRESULT hr = ReadBlob(stream, &text);
  if (FAILED(hr)) return hr;
  json head = json::parse(text, nullptr, false);
  if (head.is_discarded() || !head.is_object()) return E_INVALIDARG;
  // Keys missing from the head take defaults: empty texts here, and PT_FLOAT for the pixel type
  // below.
  name_ = W(head.value("name", std::string()));
  description_ = W(head.value("description", std::string()));
  pixelType_ = static_cast<rstPixelType>(head.value("pixelType", static_cast<int>(PT_FLOAT)));
  if (!head.value("arguments", false)) return S_OK;
  std::string args;
  hr = ReadBlob(stream, &args);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> created;
  // The derived class supplies an empty object of its own kind, which then reads its own content,
  // so the base needs no knowledge of the arguments' format.
  hr = CreateArguments(created.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> p;
  if (FAILED(created->QueryInterface(uuidof<IPersistStream>(), p.put_void())) || !p) return E_FAIL;
  ComPtr<IStream> inner;
  // With a stream of their own the arguments see just their own bytes, and reading begins at the
  // first byte written.
  hr = CreateMemoryStream(inner.put());
  if (SUCCEEDED(hr)) hr = BsStreamWrite(inner.get(), args.data(), static_cast<ULONG>(args.size()));
  if (SUCCEEDED(hr)) hr = p->Load(inner.get());
  if (FAILED(hr)) return hr;
  // A loaded function is bound as it was saved.
  return BindArguments(created.get());
}

HRESULT BasicFunction::GetSizeMax(uint64_t* size) {
  if (!size) return E_POINTER;
  *size = 0;
  return E_NOTIMPL;
}

HRESULT BasicFunction::Serialize(IXMLSerializeData* data, const wchar_t* typeName) {
  if (!data) return E_POINTER;
  // The XML form holds three texts. Bound arguments travel only in the stream form.
  data->put_TypeName(BString(typeName));
  data->WriteString(BString(L"Name"), BString(name_.c_str()));
  data->WriteString(BString(L"Description"), BString(description_.c_str()));
  return data->WriteString(BString(L"PixelType"), BString(std::to_wstring(pixelType_).c_str()));
}

HRESULT BasicFunction::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  BString name, description, type;
  data->ReadString(BString(L"Name"), name.put());
  data->ReadString(BString(L"Description"), description.put());
  data->ReadString(BString(L"PixelType"), type.put());
  name_ = name.c_str();
  description_ = description.c_str();
  // wcstol turns an empty or unreadable text into 0, which then goes through the same validity
  // check as any other number. A type that fails the check leaves the present one in place.
  const int t = std::wcstol(type.c_str(), nullptr, 10);
  if (quor::data::IsValidPixelType(t)) pixelType_ = static_cast<rstPixelType>(t);
  return S_OK;
}

HRESULT BasicFunction::ComputeSpatialReference(const std::vector<IRaster*>& rasters, ISpatialReference** sr) {
  if (!sr) return E_POINTER;
  *sr = nullptr;
  // Only the first raster is asked; the others have no say in the output's spatial reference.
  if (rasters.empty() || !rasters[0]) return E_INVALIDARG;
  ComPtr<IRasterProps> p;
  if (FAILED(rasters[0]->QueryInterface(uuidof<IRasterProps>(), p.put_void())) || !p) return E_NOINTERFACE;
  return p->get_SpatialReference(sr);
}

HRESULT BasicFunction::ComputeExtent(const std::vector<IRaster*>& rasters, ISpatialReference* sr, int32_t type,
                                     IEnvelope** extent) {
  if (!extent) return E_POINTER;
  *extent = nullptr;
  if (rasters.empty()) return E_INVALIDARG;
  // Type 3 takes the last box and type 0 the first. Types 1 and 2 start from the first box and
  // fold in the rest below. The boxes are compared as plain numbers, without projection; sr is
  // only handed on to the new envelope.
  quor::data::Box box = RasterBox(type == 3 ? rasters.back() : rasters.front());
  if (type == 1 || type == 2)
    for (IRaster* r : rasters) {
      quor::data::Box b = RasterBox(r);
      if (b.empty) continue;
      // For the x ranges 0 to 10 and 4 to 15, the intersection is 4 to 10 and the union 0 to 15.
      if (type == 1)
        box = {std::max(box.xmin, b.xmin), std::max(box.ymin, b.ymin), std::min(box.xmax, b.xmax),
               std::min(box.ymax, b.ymax), false};
      else
        box = {std::min(box.xmin, b.xmin), std::min(box.ymin, b.ymin), std::max(box.xmax, b.xmax),
               std::max(box.ymax, b.ymax), false};
    }
  // Disjoint boxes intersect to a reversed one: 0 to 10 with 20 to 30 gives xmin 20 and xmax 10.
  // Boxes that merely touch have no width or no height, and fail as well.
  if (box.empty || box.xmax <= box.xmin || box.ymax <= box.ymin) return E_FAIL;
  return quor::data::CreateEnvelope(box, sr, extent);
}

HRESULT BasicFunction::ComputeCellsize(const std::vector<IRaster*>& rasters, ISpatialReference*, int32_t type,
                                       double* x, double* y) {
  if (!x || !y) return E_POINTER;
  if (rasters.empty()) return E_INVALIDARG;
  // Rasters without a readable cell size are left out, so first and last mean the first and last
  // that have one.
  std::vector<std::pair<double, double>> sizes;
  for (IRaster* r : rasters) {
    ComPtr<IRasterProps> p;
    ComPtr<IPnt> c;
    double cx = 0, cy = 0;
    if (r && SUCCEEDED(r->QueryInterface(uuidof<IRasterProps>(), p.put_void())) && p &&
        SUCCEEDED(p->get_MeanCellSize(c.put())) && quor::data::ReadPnt(c.get(), &cx, &cy))
      sizes.emplace_back(cx, cy);
  }
  if (sizes.empty()) return E_FAIL;
  auto pick = sizes.front();
  if (type == 4) pick = sizes.back();
  for (const auto& s : sizes) {
    // Sizes are compared by cell area but taken as a pair from one raster. Of (2, 8) and (5, 5),
    // with areas 16 and 25, the minimum is (2, 8). On equal areas the earlier pair stays.
    if (type == 1 && s.first * s.second < pick.first * pick.second) pick = s;
    if (type == 2 && s.first * s.second > pick.first * pick.second) pick = s;
  }
  if (type == 3) {
    // The mean is taken for each axis on its own: (2, 8) and (5, 5) give (3.5, 6.5).
    double sx = 0, sy = 0;
    for (const auto& s : sizes) sx += s.first, sy += s.second;
    pick = {sx / sizes.size(), sy / sizes.size()};
  }
  *x = pick.first, *y = pick.second;
  // A size that is not positive is still written to x and y, but reported as E_FAIL.
  return pick.first > 0 && pick.second > 0 ? S_OK : E_FAIL;
}

// Binding again replaces the output grid. get_Valid, get_RasterInfo and HelperRead all depend on
// the raster kept here.
HRESULT BasicFunction::HelperBind(IRaster* first) {
  if (!first) return E_INVALIDARG;
  helperRaster_ = first;
  return S_OK;
}

HRESULT BasicFunction::HelperRead(IPnt* topLeft, IRaster* input, IRaster* output, IPixelBlock* block) {
  if (!topLeft || !input || !block) return E_POINTER;
  if (!helperRaster_) return E_UNEXPECTED;
  // The bound raster already has the output grid. Any other input has that grid set on it at each
  // call, so it should be a view of the function's own, such as OpenRasterArgument returns, and
  // not a raster that others are using.
  if (input != helperRaster_.get()) {
    // Onto the output grid: the bound raster's.
    ComPtr<IRasterProps> grid, props;
    helperRaster_->QueryInterface(uuidof<IRasterProps>(), grid.put_void());
    input->QueryInterface(uuidof<IRasterProps>(), props.put_void());
    if (!grid || !props) return E_NOINTERFACE;
    ComPtr<ISpatialReference> sr;
    ComPtr<IEnvelope> extent;
    LONG w = 0, h = 0;
    grid->get_SpatialReference(sr.put());
    grid->get_Extent(extent.put());
    grid->get_Width(&w);
    grid->get_Height(&h);
    // When the bound raster has no spatial reference, the input keeps its own.
    if (sr) props->putref_SpatialReference(sr.get());
    props->put_Extent(extent.get());
    props->put_Width(w);
    props->put_Height(h);
  }
  // Both rasters now share one grid, so the same topLeft cell is right for whichever input is
  // read.
  return input->Read(topLeft, block);
}
