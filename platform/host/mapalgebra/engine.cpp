// The map-algebra engine object: bindings of names to rasters, the pending
// statements, and the run that evaluates them in order.
#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/host/rasterops/progress.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unistd.h>

namespace quor::mapalgebra {
namespace {

using data::ComObject;

std::wstring Wide(const std::string& s) { return FromUtf8Lossy(s); }

// A reference text without its brackets, upper case, as names are kept.
std::wstring KeyOf(std::wstring_view reference) {
  std::wstring r(reference);
  while (!r.empty() && (r.front() == L' ' || r.front() == L'\t')) r.erase(r.begin());
  while (!r.empty() && (r.back() == L' ' || r.back() == L'\t')) r.pop_back();
  if (r.size() >= 2 && r.front() == L'[' && r.back() == L']') r = r.substr(1, r.size() - 2);
  return UpperName(r);
}

class MapAlgebraOp final
    : public ComObject<IMapAlgebraOp, IMapAlgebraBinding, IMapAlgebraUsage, IMapAlgebraMessages,
                       data::AnalysisPrivateBase> {
 public:
  ~MapAlgebraOp() override {
    for (auto& [name, b] : bindings_)
      if (b.owned) data::DeleteDatasetFiles(b.ref.path);
    if (!tempFolder_.empty()) ::rmdir(tempFolder_.c_str());
  }

  // ---- IMapAlgebraOp
  HRESULT Statement(BSTR text) override {
    std::wstring_view t = text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view();
    try {
      std::vector<mapalgebra::Statement> parsed = ParseStatements(t, &IsEngineFunction);
      for (auto& s : parsed) pending_.push_back(std::move(s));
      return S_OK;
    } catch (const StatementError& e) {
      return ReportStatementError(e);
    }
  }

  HRESULT Run() override {
    std::vector<mapalgebra::Statement> run = std::move(pending_);
    pending_.clear();
    raster::BeginHostProgress();
    for (size_t i = 0; i < run.size(); ++i) {
      HRESULT hr = RunOne(run[i], {static_cast<int>(i), static_cast<int>(run.size())});
      if (FAILED(hr)) return hr;
    }
    raster::EndHostProgress();
    return S_OK;
  }

  HRESULT Result(BSTR name, IUnknown** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto it = bindings_.find(KeyOf(name ? name : L""));
    if (it == bindings_.end()) return S_FALSE;
    ComPtr<IRasterDataset> ds;
    HRESULT hr = data::OpenRasterDataset(it->second.ref.path, false, ds.put());
    if (FAILED(hr)) return Report(hr, 0, L"The result [" + std::wstring(name) + L"] cannot be opened.");
    *result = ds.Detach();
    return S_OK;
  }

  HRESULT Forget(BSTR name) override {
    auto it = bindings_.find(KeyOf(name ? name : L""));
    if (it == bindings_.end()) return S_FALSE;
    // Only what this engine wrote into its own folder is removed; inputs and
    // outputs stay where they are.
    if (it->second.owned) data::DeleteDatasetFiles(it->second.ref.path);
    bindings_.erase(it);
    return S_OK;
  }

  // ---- IMapAlgebraBinding
  HRESULT OutputReference(BSTR outputPath, BSTR* reference) override {
    if (!reference) return E_POINTER;
    *reference = nullptr;
    std::optional<std::string> path = WideToUtf8(outputPath ? outputPath : L"");
    if (!path || path->empty()) return Report(E_INVALIDARG, 0, L"The output has no path.");
    std::wstring ref = L"out~" + std::to_wstring(++outputCount_);
    outputs_[UpperName(ref)] = *path;
    *reference = SysAllocString((L"[" + ref + L"]").c_str());
    return *reference ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT DatasetName(BSTR reference, BSTR* outputPath) override {
    if (!outputPath) return E_POINTER;
    *outputPath = nullptr;
    auto it = outputs_.find(KeyOf(reference ? reference : L""));
    if (it == outputs_.end()) return S_FALSE;
    *outputPath = SysAllocString(Wide(it->second).c_str());
    return *outputPath ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT BindInput(IUnknown* input, BSTR* reference) override {
    if (!reference) return E_POINTER;
    *reference = nullptr;
    if (!input) return E_POINTER;
    RasterRef ref;
    ComPtr<IRasterBand> band;
    ComPtr<IRaster2> raster;
    if (SUCCEEDED(input->QueryInterface(uuidof<IRasterBand>(), band.put_void()))) {
      // A band is no dataset of its own: it is read as its band of the
      // dataset file it belongs to.
      if (!BandOf(band.get(), &ref)) ref.path.clear();
    } else if (SUCCEEDED(input->QueryInterface(uuidof<IRaster2>(), raster.put_void()))) {
      ComPtr<IRasterDataset> ds;
      if (SUCCEEDED(raster->get_RasterDataset(ds.put()))) ref.path = data::PathOf(ds.get());
      // A raster made of one band of a multiband dataset reads that band.
      ComPtr<IRasterBandCollection> bands;
      LONG count = 0;
      ComPtr<IRasterBand> only;
      if (!ref.path.empty() && SUCCEEDED(raster->QueryInterface(uuidof<IRasterBandCollection>(), bands.put_void())) &&
          SUCCEEDED(bands->get_Count(&count)) && count == 1 && SUCCEEDED(bands->Item(0, only.put())) && only) {
        RasterRef one;
        if (BandOf(only.get(), &one) && one.path == ref.path) ref.band = one.band;
      }
    } else {
      ref.path = data::PathOf(input);
    }
    if (ref.path.empty())
      return Report(E_INVALIDARG, 0, L"Only rasters stored in files can be bound to a map algebra statement.");
    std::wstring name = L"in~" + std::to_wstring(++inputCount_);
    bindings_[UpperName(name)] = {ref, false};
    *reference = SysAllocString((L"[" + name + L"]").c_str());
    return *reference ? S_OK : E_OUTOFMEMORY;
  }

  // ---- IMapAlgebraUsage
  HRESULT Usage(BSTR name, LONG, LONG, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    std::wstring usage;
    if (!FunctionUsage(name ? name : L"", &usage)) return E_FAIL;
    *text = SysAllocString(usage.c_str());
    return *text ? S_OK : E_OUTOFMEMORY;
  }

  // ---- IMapAlgebraMessages
  HRESULT putref_Messages(IGPMessages* sink) override {
    sink_ = sink;
    return S_OK;
  }
  HRESULT get_LastError(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(lastError_.c_str());
    return S_OK;
  }

 protected:
  // The engine's environment answers for the engine, so that a tool can set
  // its analysis mask and read its settings.
  HRESULT QueryOther(REFIID riid, void** ppv) override {
    if (riid == uuidof<IRasterAnalysisEnvironment>() || riid == uuidof<IGeoAnalysisEnvironment>())
      return Env()->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }

 private:
  struct Binding {
    RasterRef ref;
    bool owned = false;  // a raster this engine made in its own folder
  };

  // The dataset file of a band and the band's number in it (from 1).
  static bool BandOf(IRasterBand* band, RasterRef* ref) {
    LONG index = -1;
    ComPtr<IRasterDataset> ds;
    BSTR path = nullptr;
    if (FAILED(band->get_Index(&index)) || index < 0 ||
        FAILED(band->QueryInterface(uuidof<IRasterDataset>(), ds.put_void())) || FAILED(ds->get_CompleteName(&path)))
      return false;
    std::optional<std::string> p = WideToUtf8(path ? std::wstring(path, SysStringLen(path)) : std::wstring());
    SysFreeString(path);
    if (!p || p->empty()) return false;
    ref->path = *p;
    ref->band = static_cast<int>(index) + 1;
    return true;
  }

  HRESULT Report(HRESULT hr, int32_t code, const std::wstring& text) {
    lastError_ = text;
    if (sink_) sink_->AddError(code, BString(text.c_str()));
    return hr;
  }

  // The statement is the engine's own text (its references stand for the
  // tool's inputs and outputs), so a message names the datasets instead and
  // leaves the statement out.
  HRESULT ReportStatementError(const StatementError& e) {
    if (e.code() == 10392)
      return Report(E_FAIL, 10392, quor::host::HostMessage(10392, {L"Map algebra", UserText(e.message())}));
    return Report(E_FAIL, 0, L"Map algebra: " + UserText(e.message()) + L".");
  }

  // Each bound reference ([in~1], [out~2]) in the text replaced by the
  // dataset it stands for.
  std::wstring UserText(const std::wstring& text) const {
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
      const size_t open = text.find(L'[', i);
      const size_t close = open == std::wstring::npos ? open : text.find(L']', open);
      if (close == std::wstring::npos) break;
      const std::wstring key = UpperName(std::wstring_view(text).substr(open + 1, close - open - 1));
      std::string path;
      if (auto in = bindings_.find(key); in != bindings_.end() && key.rfind(L"IN~", 0) == 0)
        path = in->second.ref.path;
      else if (auto o = outputs_.find(key); o != outputs_.end())
        path = o->second;
      out.append(text, i, open - i);
      out += path.empty() ? text.substr(open, close - open + 1) : L"'" + Wide(path) + L"'";
      i = close + 1;
    }
    out.append(text, i, std::wstring::npos);
    return out;
  }

  HRESULT EnsureTempFolder() {
    if (!tempFolder_.empty()) return S_OK;
    // Folders of runs that were killed are cleared here, as no one else will.
    const std::string folder = data::TempDirectory();
    data::RemoveOrphanedTemporaries(folder, "mapalgebra_", true);
    return data::MakeTempFolder(folder, data::OwnedTempPrefix("mapalgebra_"), &tempFolder_);
  }

  // The rasters a statement names (bound references and quoted paths), each
  // once, in the order written; names bound to nothing and paths that cannot
  // be opened are left for the evaluation to report.
  void CollectRasters(const Node& top, std::vector<RasterRef>* refs) {
    // A walk with a stack of its own: a long run of operators is a deep tree.
    std::vector<const Node*> pending{&top};
    while (!pending.empty()) {
      const Node& node = *pending.back();
      pending.pop_back();
      RasterRef ref;
      bool found = false;
      if (node.kind == NodeKind::Reference) {
        auto it = bindings_.find(UpperName(node.text));
        if (it != bindings_.end()) ref = it->second.ref, found = true;
      } else if (node.kind == NodeKind::Path) {
        if (std::optional<std::string> p = WideToUtf8(node.text)) ref = {*p, 1}, found = true;
      }
      if (found && std::none_of(refs->begin(), refs->end(), [&](const RasterRef& r) {
            return r.path == ref.path && r.band == ref.band;
          }))
        refs->push_back(ref);
      for (auto a = node.args.rbegin(); a != node.args.rend(); ++a) pending.push_back(a->get());
    }
  }

  // Brings the statement's rasters onto the grid the environment resolves
  // (through the raster preparer, as the raster operators do) and sets the
  // grid and the mask of the run.
  void PlaceInputs(const Node& expression, raster::RasterPreparer& preparer, EvalContext* ctx) {
    std::vector<RasterRef> refs;
    CollectRasters(expression, &refs);
    std::vector<raster::OpInput> inputs;
    std::vector<RasterRef> kept;
    for (const RasterRef& ref : refs) {
      ComPtr<IRasterDataset> ds;
      if (FAILED(data::OpenRasterDataset(ref.path, false, ds.put())) || !ds) continue;
      raster::OpInput in;
      in.isRaster = true;
      if (FAILED(data::RasterOfInput(ds.get(), in.raster.put())) || !in.raster) continue;
      in.path = ref.path;
      in.band = ref.band;
      inputs.push_back(std::move(in));
      kept.push_back(ref);
    }
    std::vector<raster::Operand> ops = preparer.Prepare(inputs, ctx->options);
    for (size_t i = 0; i < kept.size(); ++i)
      ctx->placed[{kept[i].path, kept[i].band}] = {ops[i].path, ops[i].band};
  }

  HRESULT RunOne(const mapalgebra::Statement& s, raster::PassProgress pass) {
    const std::wstring key = UpperName(s.target);
    raster::OutputTarget out;
    bool owned = false;
    auto output = outputs_.find(key);
    if (s.targetIsPath) {
      std::optional<std::string> path = WideToUtf8(s.target);
      if (!path) return Report(E_INVALIDARG, 0, L"Map algebra: the output path is not valid text.");
      out.path = *path;
      out.driver = data::DriverForFormat("", out.path);
    } else if (output != outputs_.end()) {
      out.path = output->second;
      out.driver = data::DriverForFormat("", out.path);
    } else {
      HRESULT hr = EnsureTempFolder();
      if (SUCCEEDED(hr)) hr = data::MakeTempName(tempFolder_, "r_", ".tif", &out.path);
      if (FAILED(hr))
        return Report(hr, 0, L"Map algebra: no temporary raster can be made. " + FromUtf8Lossy(data::LastErrorMessage()));
      owned = true;
      // Copied to where it belongs, which gets the pyramids.
      out.temporary = true;
    }
    EvalContext ctx;
    ctx.resolve = [this](const std::wstring& name, RasterRef* ref) {
      auto it = bindings_.find(UpperName(name));
      if (it == bindings_.end()) return false;
      *ref = it->second.ref;
      return true;
    };
    LONG threads = 0;
    get_ThreadCount(&threads);
    if (FAILED(EnsureTempFolder()))
      return Report(E_FAIL, 0, L"Map algebra: no temporary folder can be made. " + FromUtf8Lossy(data::LastErrorMessage()));
    ctx.tempFolder = tempFolder_;
    try {
      // Its warped inputs live until the statement has run.
      raster::RasterPreparer preparer(Env());
      PlaceInputs(*s.expression, preparer, &ctx);
      ctx.options.threads = static_cast<int>(threads);
      ctx.pass = pass;
      EvaluateToRaster(*s.expression, ctx, out);
    } catch (const StatementError& e) {
      if (owned) data::DeleteDatasetFiles(out.path);
      return ReportStatementError(e);
    } catch (const raster::OpError& e) {
      if (owned) data::DeleteDatasetFiles(out.path);
      return Report(e.hr(), 0, L"Map algebra: " + Wide(e.what()));
    } catch (const std::bad_alloc&) {
      if (owned) data::DeleteDatasetFiles(out.path);
      return Report(E_OUTOFMEMORY, 0, L"Map algebra: out of memory.");
    }
    auto old = bindings_.find(key);
    if (old != bindings_.end() && old->second.owned && old->second.ref.path != out.path)
      data::DeleteDatasetFiles(old->second.ref.path);
    bindings_[key] = {{out.path, 1}, owned};
    return S_OK;
  }

  std::map<std::wstring, Binding> bindings_;
  std::map<std::wstring, std::string> outputs_;
  std::vector<mapalgebra::Statement> pending_;
  std::string tempFolder_;
  int inputCount_ = 0;
  int outputCount_ = 0;
  ComPtr<IGPMessages> sink_;
  std::wstring lastError_;
};

}  // namespace

HRESULT CreateMapAlgebraOp(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  MapAlgebraOp* op = new (std::nothrow) MapAlgebraOp();
  if (!op) return E_OUTOFMEMORY;
  op->AddRef();
  HRESULT hr = op->QueryInterface(riid, ppv);
  op->Release();
  return hr;
}

bool RegisterMapAlgebraClasses() {
  static const bool done = RegisterHostClass(CLSID_MapAlgebraOp, &CreateMapAlgebraOp) &&
                           RegisterHostClass(CLSID_MapAlgebraOp2, &CreateMapAlgebraOp);
  return done;
}

namespace {
const bool kRegistered = RegisterMapAlgebraClasses();
}  // namespace

}  // namespace quor::mapalgebra
