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
      host::PublishStepsDone();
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
      options.cancelled = [] { return host::PublishContinueQuery(); };
      options.progress = [last = -1](double f) mutable {
        int pos = static_cast<int>(f * 100.0);
        if (pos != last) host::PublishStepPosition(last = pos);
      };
      ComPtr<IRasterAnalysisEnvironment> env;
      self->get_Environment(env.put());
      RasterPreparer preparer(env.get());
      host::PublishStepRange(0, 100);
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
