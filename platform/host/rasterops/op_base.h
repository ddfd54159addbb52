#pragma once
// What every host operator object shares: output names and format, the
// message sink, and Run, which turns one operation's exceptions into its
// HRESULT and a host message. An operation we do not provide throws
// NotProvided and answers E_NOTIMPL with "not available on this platform".
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/host/rasterops/progress.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <new>
#include <string>
#include <vector>

namespace quor::raster::ops {

using data::AnalysisPrivateBase;
using data::ComObject;

// Host message codes of the operators' failures.
inline constexpr int32_t kMsgAnalysisFailed = 10462;  // "The analysis failed: %1"
inline constexpr int32_t kMsgNotAvailable = 10511;    // "%1 is not available on this platform."

// Messages may quote a user's bytes that are not valid UTF-8: they become
// U+FFFD, never wide text that cannot be converted back.
inline std::wstring Wide(const std::string& s) { return FromUtf8Lossy(s); }
inline std::string Narrow(BSTR b) {
  auto s = WideToUtf8(std::wstring_view(b ? b : L"", b ? SysStringLen(b) : 0));
  if (!s) throw OpError(E_INVALIDARG, "A text argument is not valid Unicode.");
  return *s;
}

// An operation we do not provide: refused, never approximated.
struct NotProvided {
  std::string what;
};

// Output names, format and messages, shared by every operator.
class OpBaseImpl : public IRasterOpBase {
 public:
  HRESULT put_OutputName(LONG index, BSTR path) override {
    if (index < 0) return E_INVALIDARG;
    try {
      names_[index] = Narrow(path);
    } catch (const OpError& e) {
      return e.hr();
    }
    return S_OK;
  }
  HRESULT get_OutputName(LONG index, BSTR* path) override {
    if (!path) return E_POINTER;
    auto it = names_.find(index);
    *path = SysAllocString(Wide(it == names_.end() ? std::string() : it->second).c_str());
    return S_OK;
  }
  HRESULT putref_OutputElement(LONG index, IUnknown* element) override {
    auto de = ComPtr<IUnknown>(element).As<IDataElement>();
    if (!de) return E_INVALIDARG;
    BSTR path = nullptr;
    de->get_CatalogPath(&path);
    HRESULT hr = put_OutputName(index, path);
    SysFreeString(path);
    return hr;
  }
  HRESULT put_OutputFormat(BSTR format) override {
    try {
      format_ = Narrow(format);
    } catch (const OpError& e) {
      return e.hr();
    }
    return S_OK;
  }
  HRESULT putref_Messages(IGPMessages* sink) override {
    sink_ = sink;
    return S_OK;
  }
  HRESULT get_LastMessage(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(last_.c_str());
    return S_OK;
  }

 protected:
  ~OpBaseImpl() = default;

  // Runs one operation: body(options, output) writes the output; the result
  // is opened and handed out. Failures become their HRESULT and a message.
  template <class Body>
  HRESULT Run(IRasterAnalysisPrivate* self, IGeoDataset** out, Body&& body) {
    return RunWith(self, out, body, &OpenOutput, true);
  }
  // The same for an output that is no raster: output 0's path as given,
  // and open(path, out) hands the written output out.
  template <class Body, class Open>
  HRESULT RunVector(IRasterAnalysisPrivate* self, IGeoDataset** out, Body&& body, Open open) {
    return RunWith(self, out, body, open, false);
  }

 private:
  template <class Body, class Open>
  HRESULT RunWith(IRasterAnalysisPrivate* self, IGeoDataset** out, Body& body, Open open, bool raster) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded(self, [&](RasterPreparer& preparer, RunOptions& options) {
      auto it = names_.find(0);
      const std::string name = it == names_.end() ? std::string() : it->second;
      if (!raster && name.empty()) throw OpError(E_INVALIDARG, "The output has no name.");
      OutputTarget target = raster ? ChooseOutput(name, format_) : OutputTarget{name, "", {}};
      body(preparer, options, target);
      EndHostProgress();
      HRESULT hr = open(target.path, out);
      if (FAILED(hr)) return Post(hr, kMsgAnalysisFailed, data::LastErrorMessage());
      return S_OK;
    });
  }

 protected:
  // Runs body(preparer, options), which answers the HRESULT; its
  // exceptions become their HRESULT and a message. For an operation of
  // several outputs (OutputTargetOf names each).
  template <class Body>
  HRESULT Guarded(IRasterAnalysisPrivate* self, Body&& body) {
    last_.clear();
    try {
      RunOptions options;
      LONG threads = 0;
      self->get_ThreadCount(&threads);
      options.threads = threads;
      // No hooks: progress and cancel are the host run's (progress.h).
      ComPtr<IRasterAnalysisEnvironment> env;
      self->get_Environment(env.put());
      RasterPreparer preparer(env.get());
      BeginHostProgress();
      return body(preparer, options);
    } catch (const NotProvided& n) {
      return Post(E_NOTIMPL, kMsgNotAvailable, n.what);
    } catch (const OpError& e) {
      return Post(e.hr(), e.hr() == E_ABORT ? 571 : kMsgAnalysisFailed, e.what());
    } catch (const std::bad_alloc&) {
      return Post(E_OUTOFMEMORY, 426, "");
    } catch (const std::exception& e) {
      return Post(E_FAIL, kMsgAnalysisFailed, e.what());
    }
  }
  // Where output index goes: its name, or a temporary file without one.
  OutputTarget OutputTargetOf(LONG index) const {
    auto it = names_.find(index);
    return ChooseOutput(it == names_.end() ? std::string() : it->second, format_);
  }

 protected:
  // An operation this platform does not compute: E_NOTIMPL with its message
  // and each out pointer cleared.
  template <class... Out>
  HRESULT Refuse(const char* what, Out**... outs) {
    ((outs ? (*outs = nullptr, 0) : 0), ...);
    return Post(E_NOTIMPL, kMsgNotAvailable, what);
  }

  HRESULT Post(HRESULT hr, int32_t code, const std::string& detail) {
    std::wstring insertion = Wide(detail);
    while (!insertion.empty() && insertion.back() == L'.') insertion.pop_back();
    std::wstring text = FormatHostMessage(code, {&insertion, 1});
    if (text.empty()) text = insertion;
    last_ = text;
    data::Fail(hr, ToUtf8Lossy(text));
    if (sink_) sink_->Add(host::MakeMessage(quorGPMessageTypeError, code, text.c_str()).get());
    return hr;
  }

 private:
  std::map<LONG, std::string> names_;
  std::string format_;
  ComPtr<IGPMessages> sink_;
  std::wstring last_;
};

inline std::vector<Operand> PrepareAll(RasterPreparer& p, const std::vector<OpInput>& in, RunOptions& o) {
  return p.Prepare(in, o);
}

// An optional number as a tool hands it: empty, a number, or its text.
inline std::optional<double> OptionalNumber(const VARIANT* v, const char* what) {
  if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL) return std::nullopt;
  switch (v->vt) {
    case VT_R8: return v->dblVal;
    case VT_R4: return v->fltVal;
    case VT_I4: return v->lVal;
    case VT_I2: return v->iVal;
    case VT_BSTR: {
      const std::string text = Narrow(v->bstrVal);
      if (text.empty()) return std::nullopt;
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      if (end && *end == '\0' && std::isfinite(d)) return d;
      break;
    }
    default: break;
  }
  throw OpError(E_INVALIDARG, std::string(what) + " is not a number.");
}

// A list of numbers as a tool hands it: empty (none), "3;5", "3 5" or
// "3,5", one number, or an array of numbers (VT_ARRAY of I4, R8 or
// VARIANT). what names a member in the message when one is not a number.
inline std::vector<double> NumbersOf(const VARIANT* v, const char* what) {
  std::vector<double> numbers;
  auto fail = [&] { throw OpError(E_INVALIDARG, std::string(what) + " is not a number."); };
  if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL) return numbers;
  if (v->vt == VT_BSTR) {
    std::string text = Narrow(v->bstrVal);
    for (char& ch : text)
      if (ch == ';' || ch == ',' || ch == '\t') ch = ' ';
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      if (i >= text.size()) break;
      size_t j = i;
      while (j < text.size() && text[j] != ' ') ++j;
      const std::string word = text.substr(i, j - i);
      char* end = nullptr;
      const double d = std::strtod(word.c_str(), &end);
      if (!end || *end != '\0' || !std::isfinite(d)) fail();
      numbers.push_back(d);
      i = j;
    }
    return numbers;
  }
  if ((v->vt & VT_ARRAY) && v->parray) {
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v->parray, 1, &lo);
    SafeArrayGetUBound(v->parray, 1, &hi);
    for (LONG k = lo; k <= hi; ++k) {
      const VARTYPE type = v->vt & VT_TYPEMASK;
      if (type == VT_VARIANT) {
        VARIANT e;
        VariantInit(&e);
        if (FAILED(SafeArrayGetElement(v->parray, &k, &e))) fail();
        const auto d = OptionalNumber(&e, what);
        VariantClear(&e);
        if (!d) fail();
        numbers.push_back(*d);
      } else if (type == VT_I4) {
        LONG x = 0;
        if (FAILED(SafeArrayGetElement(v->parray, &k, &x))) fail();
        numbers.push_back(x);
      } else if (type == VT_R8) {
        double x = 0;
        if (FAILED(SafeArrayGetElement(v->parray, &k, &x))) fail();
        if (!std::isfinite(x)) fail();
        numbers.push_back(x);
      } else {
        fail();
      }
    }
    return numbers;
  }
  if (auto d = OptionalNumber(v, what)) numbers.push_back(*d);
  return numbers;
}

inline void RequireRasters(const std::vector<OpInput>& in, const char* what) {
  for (const OpInput& i : in)
    if (!i.isRaster) throw OpError(E_INVALIDARG, std::string(what) + " takes rasters only, not a constant.");
}

// The creator BsCreateInstance calls for an operator class.
template <class T>
HostClassCreator Creator() {
  return [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* obj = new (std::nothrow) T();
    if (!obj) return E_OUTOFMEMORY;
    obj->AddRef();
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
  };
}

}  // namespace quor::raster::ops
