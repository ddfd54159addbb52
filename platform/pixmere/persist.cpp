/*
 * Implements small in-memory COM objects for saving and loading: a byte stream that carries a
 * document version, a named-value store that renders XML, read-only views of parsed JSON, and
 * growable arrays of doubles and strings. Callers get them as interfaces from the Create functions
 * at the end, and the two arrays can also be made by class id through the registrars. The BsStream
 * helpers work on any IStream and turn partial transfers into failures, so loading code can check
 * one HRESULT per field. A JSON tree is parsed once, then handed to a JSONObject, whose queries
 * look up members in it.
 */
#include "platform/pixmere/persist.h"

#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/object.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

using quor::ComPtr;

namespace {

// Reading and writing keep separate places: Write appends at the end and leaves pos_ alone, so
// what was written can be read from the first byte without a seek.
class MemoryStream final : public quor::data::ComObject<IStream, IStreamDocumentVersion> {
 public:
  explicit MemoryStream(int32_t version) : version_(version) {}
  HRESULT Read(void* data, ULONG size, ULONG* read) override {
    if (!data && size) return E_POINTER;
    // pos_ never passes bytes_.size(), so the subtraction cannot wrap. With 10 bytes stored and
    // pos_ at 8, a request for 4 copies 2, moves pos_ to 10 and returns S_FALSE.
    const size_t n = std::min<size_t>(size, bytes_.size() - pos_);
    if (n) std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* data, ULONG size, ULONG* written) override {
    if (!data && size) return E_POINTER;
    // Growing the vector may throw; the exception is turned into an HRESULT here because it must
    // not cross a COM call.
    try {
      const auto* p = static_cast<const uint8_t*>(data);
      bytes_.insert(bytes_.end(), p, p + size);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (written) *written = size;
    return S_OK;
  }
  HRESULT get_DocumentVersion(int32_t* v) override { return v ? (*v = version_, S_OK) : E_POINTER; }
  HRESULT put_DocumentVersion(int32_t v) override {
    version_ = v;
    return S_OK;
  }
  // Public so that MemoryStreamBytes can copy it without moving the read position.
  std::vector<uint8_t> bytes_;

 private:
  size_t pos_ = 0;
  int32_t version_;
};

// Builds a new string in one pass, so the ampersands it adds are not escaped again: R&D becomes
// R&amp;D.
std::wstring Escape(const std::wstring& s) {
  std::wstring o;
  for (wchar_t c : s) switch (c) {
      case L'<': o += L"&lt;"; break;
      case L'>': o += L"&gt;"; break;
      case L'&': o += L"&amp;"; break;
      case L'"': o += L"&quot;"; break;
      default: o += c;
    }
  return o;
}

// Items stay in the order they were written, and that is their order in the XML. A name written
// twice is kept twice: both appear in the XML, while ReadString finds the first.
class XMLData final : public quor::data::ComObject<IXMLSerializeData> {
 public:
  HRESULT put_TypeName(BSTR name) override {
    type_ = name ? name : L"";
    return S_OK;
  }
  HRESULT get_TypeName(BSTR* name) override { return name ? (*name = SysAllocString(type_.c_str()), S_OK) : E_POINTER; }
  HRESULT WriteString(BSTR name, BSTR value) override {
    if (!name) return E_POINTER;
    items_.emplace_back(name, value ? value : L"");
    return S_OK;
  }
  HRESULT ReadString(BSTR name, BSTR* value) override {
    if (!name || !value) return E_POINTER;
    for (const auto& [n, v] : items_)
      if (n == name) return *value = SysAllocString(v.c_str()), S_OK;
    *value = SysAllocString(L"");
    // A missing name gives an empty string and S_FALSE, which SUCCEEDED accepts; compare with S_OK
    // to tell it from a stored empty value.
    return S_FALSE;
  }
  HRESULT get_XML(BSTR* xml) override {
    if (!xml) return E_POINTER;
    std::wstring s = L"<" + type_ + L">";
    // Only values are escaped. Names go in as they stand, so they must already be valid element
    // names.
    for (const auto& [n, v] : items_) s += L"<" + n + L">" + Escape(v) + L"</" + n + L">";
    s += L"</" + type_ + L">";
    *xml = SysAllocString(s.c_str());
    return S_OK;
  }

 private:
  std::wstring type_;
  std::vector<std::pair<std::wstring, std::wstring>> items_;
};

// Holds its own json value, so it does not depend on the object it was queried from. An index out
// of range is E_INVALIDARG, but an element of another type is S_OK with ok false.
class JSONArray final : public quor::data::ComObject<IJSONArray> {
 public:
  explicit JSONArray(nlohmann::json j) : j_(std::move(j)) {}
  HRESULT get_Count(LONG* count) override { return count ? (*count = static_cast<LONG>(j_.size()), S_OK) : E_POINTER; }
  HRESULT GetString(LONG i, BSTR* value, VARIANT_BOOL* ok) override {
    if (!value || !ok) return E_POINTER;
    *value = nullptr;
    *ok = VARIANT_FALSE;
    if (i < 0 || static_cast<size_t>(i) >= j_.size()) return E_INVALIDARG;
    if (!j_[static_cast<size_t>(i)].is_string()) return S_OK;
    *value = SysAllocString(quor::FromUtf8Lossy(j_[static_cast<size_t>(i)].get<std::string>()).c_str());
    *ok = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT GetNumber(LONG i, double* value, VARIANT_BOOL* ok) override {
    if (!value || !ok) return E_POINTER;
    *ok = VARIANT_FALSE;
    if (i < 0 || static_cast<size_t>(i) >= j_.size()) return E_INVALIDARG;
    if (!j_[static_cast<size_t>(i)].is_number()) return S_OK;
    *value = j_[static_cast<size_t>(i)].get<double>();
    *ok = VARIANT_TRUE;
    return S_OK;
  }

 private:
  nlohmann::json j_;
};

// A member that is absent or of another type is not an error: the queries return S_OK with found
// false, so callers must test found before using the value.
class JSONObject final : public quor::data::ComObject<IJSONObject> {
 public:
  explicit JSONObject(nlohmann::json j) : j_(std::move(j)) {}
  HRESULT QueryArray(BSTR name, IJSONArray** value, VARIANT_BOOL* found) override {
    if (!value || !found) return E_POINTER;
    *value = nullptr;
    *found = VARIANT_FALSE;
    const nlohmann::json* m = Member(name);
    if (!m || !m->is_array()) return S_OK;
    *found = VARIANT_TRUE;
    return quor::data::MakeObject<JSONArray>(value, *m);
  }
  HRESULT QueryInteger(BSTR name, LONG* value, VARIANT_BOOL* found) override {
    if (!value || !found) return E_POINTER;
    *found = VARIANT_FALSE;
    const nlohmann::json* m = Member(name);
    if (!m || !m->is_number_integer()) return S_OK;
    const auto v = m->get<int64_t>();
    // Numbers that do not fit 32 bits count as not found rather than being cut: 2147483648 is one
    // too large. A number written as 3.0 is parsed as floating point and is already refused by the
    // check above.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return S_OK;
    *value = static_cast<LONG>(v);
    *found = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT QueryString(BSTR name, BSTR* value, VARIANT_BOOL* found) override {
    if (!value || !found) return E_POINTER;
    *value = nullptr;
    *found = VARIANT_FALSE;
    const nlohmann::json* m = Member(name);
    if (!m || !m->is_string()) return S_OK;
    *value = SysAllocString(quor::FromUtf8Lossy(m->get<std::string>()).c_str());
    *found = VARIANT_TRUE;
    return S_OK;
  }

 private:
  // The pointer leads into j_, which does not change after construction, so it holds as long as
  // this object does. A name that cannot be converted to UTF-8 is treated as absent.
  const nlohmann::json* Member(BSTR name) const {
    auto key = quor::WideToUtf8(name ? std::wstring_view(name, SysStringLen(name)) : std::wstring_view());
    if (!key) return nullptr;
    auto it = j_.find(*key);
    return it == j_.end() ? nullptr : &*it;
  }
  nlohmann::json j_;
};

class DoubleArray final : public quor::data::ComObject<IDoubleArray> {
 public:
  HRESULT get_Count(LONG* c) override { return c ? (*c = static_cast<LONG>(v_.size()), S_OK) : E_POINTER; }
  HRESULT get_Element(LONG i, double* v) override {
    if (!v) return E_POINTER;
    if (i < 0 || static_cast<size_t>(i) >= v_.size()) return E_INVALIDARG;
    *v = v_[static_cast<size_t>(i)];
    return S_OK;
  }
  HRESULT Add(double v) override {
    try {
      v_.push_back(v);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  std::vector<double> v_;
};

class StringArray final : public quor::data::ComObject<IStringArray> {
 public:
  HRESULT get_Count(LONG* c) override { return c ? (*c = static_cast<LONG>(v_.size()), S_OK) : E_POINTER; }
  HRESULT get_Element(LONG i, BSTR* v) override {
    if (!v) return E_POINTER;
    if (i < 0 || static_cast<size_t>(i) >= v_.size()) return E_INVALIDARG;
    *v = SysAllocString(v_[static_cast<size_t>(i)].c_str());
    return S_OK;
  }
  HRESULT Add(BSTR v) override {
    try {
      // The length comes from the BSTR itself, not from a terminator; a null BSTR is stored as an
      // empty string, so Count still grows.
      v_.emplace_back(v ? std::wstring(v, SysStringLen(v)) : std::wstring());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  std::vector<std::wstring> v_;
};

// Makes a class creator from a lambda without captures. The local pointer owns the new object
// until QueryInterface gives the caller a reference; if the interface is refused, that pointer's
// release drops the object.
template <class T, class I>
quor::HostClassCreator Creator() {
  return [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<I> p;
    HRESULT hr = quor::data::MakeObject<T>(p.put());
    return FAILED(hr) ? hr : p->QueryInterface(riid, ppv);
  };
}
// Namespace-scope objects, so their constructors run during static initialization, before anything
// here is called.
const quor::HostClassRegistrar kDoubles(CLSID_DoubleArray, Creator<DoubleArray, IDoubleArray>());
const quor::HostClassRegistrar kStrings(CLSID_StrArray, Creator<StringArray, IStringArray>());

}  // namespace

HRESULT CreateMemoryStream(IStream** out, int32_t documentVersion) {
  return quor::data::MakeObject<MemoryStream>(out, documentVersion);
}

// Copies the whole content, whatever has been read so far. A null stream or one of another class
// gives an empty vector, the same as a stream with nothing written.
std::vector<uint8_t> MemoryStreamBytes(IStream* stream) {
  auto* m = dynamic_cast<MemoryStream*>(stream);
  return m ? m->bytes_ : std::vector<uint8_t>();
}

HRESULT BsStreamRead(IStream* stream, void* data, ULONG size) {
  if (!stream) return E_POINTER;
  ULONG got = 0;
  HRESULT hr = stream->Read(data, size, &got);
  if (FAILED(hr)) return hr;
  // A short read can come back as S_FALSE, which FAILED lets through, so the count decides. Asking
  // for 8 bytes with 3 left in a MemoryStream gives E_FAIL, and those 3 are consumed.
  return got == size ? S_OK : E_FAIL;
}

HRESULT BsStreamWrite(IStream* stream, const void* data, ULONG size) {
  if (!stream) return E_POINTER;
  ULONG put = 0;
  HRESULT hr = stream->Write(data, size, &put);
  if (FAILED(hr)) return hr;
  return put == size ? S_OK : E_FAIL;
}

int32_t BsStreamGetDocumentVersion(IStream* stream) {
  ComPtr<IStreamDocumentVersion> v;
  // Stays the answer for a null stream or one without the version interface.
  int32_t version = quorMiradoVersion;
  if (stream && SUCCEEDED(stream->QueryInterface(uuidof<IStreamDocumentVersion>(), v.put_void())) && v)
    v->get_DocumentVersion(&version);
  return version;
}

// The table is indexed by document version and count is its length: with count 3, versions 0 to 2
// are looked up and 3 gives -1.
int16_t BsStreamGetSaveVersion(int32_t documentVersion, int32_t count, const int16_t* table) {
  if (!table || documentVersion < 0 || documentVersion >= count) return -1;
  return table[documentVersion];
}

HRESULT CreateXMLSerializeData(IXMLSerializeData** out) { return quor::data::MakeObject<XMLData>(out); }

HRESULT CreateJSONObject(const std::string& utf8, IJSONObject** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The last argument turns exceptions off, so malformed text yields a discarded value, tested
  // next. A valid text whose top level is not an object, such as an array, is refused as well.
  nlohmann::json j = nlohmann::json::parse(utf8, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return E_INVALIDARG;
  return quor::data::MakeObject<JSONObject>(out, std::move(j));
}

HRESULT CreateDoubleArray(IDoubleArray** out) { return quor::data::MakeObject<DoubleArray>(out); }
HRESULT CreateStringArray(IStringArray** out) { return quor::data::MakeObject<StringArray>(out); }
