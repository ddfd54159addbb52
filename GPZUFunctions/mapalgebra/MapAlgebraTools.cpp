#include "GPZUFunctions/mapalgebra/MapAlgebraTools.h"

#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/expression_values.h"
#include "platform/host/gp/host.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/toolwright/constants.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

inline constexpr CLSID CLSID_MapAlgebraExpressionType = quor::MakeGuid("{4A631006-BEDA-4277-B1F6-E9B4296BC77C}");
inline constexpr IID IID_MapAlgebraExpressionKind = quor::MakeGuid("{C0F654C1-5C4A-4AAD-B82F-37C94694BEF7}");
inline constexpr IID IID_DERasterDatasetKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");
inline constexpr IID IID_MultiValueKind = quor::MakeGuid("{A8506F48-20D0-4C06-8E77-628A522C9239}");
inline constexpr IID IID_CompositeDomainKind = quor::MakeGuid("{C20FA807-C504-446C-8279-39A9170C8FFE}");
inline constexpr wchar_t kResultName[] = L"oouutt";

const GPZUFunc::ParamRecord kSingleRecords[] = {
    {L"expression_string", 3075, nullptr, 0, 0, VARIANT_TRUE, &CLSID_MapAlgebraExpressionType,
     &IID_MapAlgebraExpressionKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &IID_DERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2.00001, 0},
    {L"in_data", 3103, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPMultiValueType, &IID_MultiValueKind,
     &quor::host::CLSID_GPGeoDataDomain, &IID_CompositeDomainKind, nullptr, nullptr, nullptr, nullptr, 0, 3.0, 3400},
};

const GPZUFunc::ParamRecord kMultiRecords[] = {
    {L"expression_string", 3075, nullptr, 0, 0, VARIANT_TRUE, &CLSID_MapAlgebraExpressionType,
     &IID_MapAlgebraExpressionKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
};

ComPtr<IUnknown> NewEngine(HRESULT* hr) {
  quor::mapalgebra::RegisterMapAlgebraClasses();
  ComPtr<IUnknown> unk;
  *hr = BsCreateInstance(CLSID_MapAlgebraOp, nullptr, 0x17, uuidof<IUnknown>(), unk.put_void());
  if (SUCCEEDED(*hr)) *hr = OleRun(unk.get());
  if (FAILED(*hr)) return nullptr;
  return unk;
}

// The expression text of a value: its map-algebra text, else its text.
std::wstring ExpressionTextOf(IGPValue* value) {
  if (!value) return {};
  ComPtr<IGPExpressionValue> e;
  if (SUCCEEDED(value->QueryInterface(uuidof<IGPExpressionValue>(), e.put_void()))) {
    BString text;
    if (SUCCEEDED(e->get_ExpressionText(text.put()))) return text.c_str();
  }
  return quor::host::ValueText(value).c_str();
}

// Runs the statement text on a prepared engine; the engine reports to the sink.
HRESULT RunStatements(GPRasterFuncBase& tool, IUnknown* engine, const std::wstring& text, IGPMessages* sink) {
  ComPtr<IRasterAnalysisPrivate> priv;
  HRESULT hr = engine->QueryInterface(uuidof<IRasterAnalysisPrivate>(), priv.put_void());
  if (SUCCEEDED(hr)) hr = tool.PrepareExecute(priv.get());
  if (FAILED(hr)) return hr;
  ComPtr<IMapAlgebraMessages> messages;
  if (SUCCEEDED(engine->QueryInterface(uuidof<IMapAlgebraMessages>(), messages.put_void())))
    messages->putref_Messages(sink);
  ComPtr<IMapAlgebraOp> op;
  hr = engine->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void());
  if (SUCCEEDED(hr)) hr = op->Statement(BString(text.c_str()));
  if (SUCCEEDED(hr)) hr = op->Run();
  return hr;
}

}  // namespace

// ---------------------------------------------------------------- multi-output

GPZUMultiOutputMapAlgebra::GPZUMultiOutputMapAlgebra(IUnknown* outer) : GPZUFuncBase(outer) {
  quor::host::RegisterExpressionValueClasses();
  Create(BString(GPZUFuncCons::c_MultiOutputMapAlgebra), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(1, kMultiRecords);
}

HRESULT GPZUMultiOutputMapAlgebra::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPZUMultiOutputMapAlgebra;
  return S_OK;
}

HRESULT GPZUMultiOutputMapAlgebra::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                           IGPMessages* messages) {
  if (!values) return FinishExecute(E_POINTER);
  HRESULT hr = DialogStartup(tracker, messages);
  if (SUCCEEDED(hr)) hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  VARIANT_BOOL flag = VARIANT_FALSE;
  ComPtr<IGPValue> value;
  hr = UnpackGPValue(values, 0, &flag, value.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> engine = NewEngine(&hr);
  if (!engine) return FinishExecute(hr);
  return FinishExecute(RunStatements(*this, engine.get(), ExpressionTextOf(value.get()), messages));
}

// ---------------------------------------------------------------- single-output

// What the preprocessor asks of the host: usage texts from the engine, and
// names resolved to raster datasets (the in-data list, a path, a name in
// the workspace).
class GPZUSingleOutputMapAlgebra::Host : public ExpressionHost {
 public:
  explicit Host(GPZUSingleOutputMapAlgebra& tool) : tool_(tool) {}

  IArray* values = nullptr;
  std::vector<std::wstring> paths;  // one per input, in order

  HRESULT FunctionUsage(const std::wstring& name, std::wstring* usage) override {
    ComPtr<IMapAlgebraUsage> u;
    if (!tool_.engine_ || FAILED(tool_.engine_->QueryInterface(uuidof<IMapAlgebraUsage>(), u.put_void())))
      return E_FAIL;
    BString text;
    HRESULT hr = u->Usage(BString(name.c_str()), 1, 0, text.put());
    if (SUCCEEDED(hr)) *usage = text.c_str();
    return hr;
  }

  HRESULT ResolveInput(const std::wstring& name, int32_t kind, bool wantType, int32_t* valueType) override {
    // Features are not converted here: only raster inputs resolve.
    if (kind != kInputRaster) return E_FAIL;
    for (const std::wstring& candidate : Candidates(name)) {
      std::optional<std::string> path = quor::WideToUtf8(candidate);
      if (!path || !fs::is_regular_file(*path)) continue;
      ComPtr<IRasterDataset> ds;
      if (FAILED(quor::data::OpenRasterDataset(*path, false, ds.put()))) continue;
      if (wantType) {
        ComPtr<IRaster> r;
        ComPtr<IRasterProps> props;
        VARIANT_BOOL integer = VARIANT_FALSE;
        if (SUCCEEDED(ds->CreateDefaultRaster(r.put())) &&
            SUCCEEDED(r->QueryInterface(uuidof<IRasterProps>(), props.put_void())))
          props->get_IsInteger(&integer);
        *valueType = integer ? 0 : 1;
      }
      paths.push_back(quor::FromUtf8Lossy(fs::absolute(*path).string()));
      return S_OK;
    }
    return E_FAIL;
  }

  bool FileExists(const std::wstring& name) override {
    std::optional<std::string> p = quor::WideToUtf8(name);
    return p && fs::is_regular_file(*p);
  }

  FieldLookup FieldValueType(const std::wstring&, const std::wstring&, int32_t*, std::wstring*) override {
    return FieldLookup::NoDataset;
  }

 private:
  std::vector<std::wstring> Candidates(const std::wstring& name) {
    std::vector<std::wstring> out;
    // A layer or dataset of the in-data list, by its name without regard to case.
    ComPtr<IGPValue> inData;
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (values && SUCCEEDED(tool_.UnpackGPValue(values, 2, &flag, inData.put())) && inData) {
      ComPtr<IGPMultiValue> list;
      int32_t count = 0;
      if (SUCCEEDED(inData->QueryInterface(uuidof<IGPMultiValue>(), list.put_void())) &&
          SUCCEEDED(list->get_Count(&count))) {
        for (int32_t i = 0; i < count; ++i) {
          ComPtr<IGPValue> v;
          if (FAILED(list->get_Value(i, v.put())) || !v) continue;
          String text = quor::host::ValueText(v.get());
          fs::path p(quor::ToUtf8Lossy(text.c_str()));
          if (String(quor::FromUtf8Lossy(p.filename().string())).CompareNoCase(name.c_str()) == 0 ||
              String(quor::FromUtf8Lossy(p.stem().string())).CompareNoCase(name.c_str()) == 0)
            out.push_back(text.c_str());
        }
      }
    }
    out.push_back(name);
    // A name in the workspace setting's folder.
    if (tool_.env_ && !fs::path(quor::ToUtf8Lossy(name)).is_absolute()) {
      ComPtr<IGPEnvironment> ws;
      if (tool_.env_->FindEnvironment(BString(L"workspace"), ws.put()) == S_OK && ws) {
        ComPtr<IGPValue> v;
        ws->get_Value(v.put());
        String dir = quor::host::ValueText(v.get());
        if (!dir.IsEmpty()) out.push_back(std::wstring(dir.c_str()) + L"/" + name);
      }
    }
    return out;
  }

  GPZUSingleOutputMapAlgebra& tool_;
};

GPZUSingleOutputMapAlgebra::GPZUSingleOutputMapAlgebra(IUnknown* outer)
    : GPZUFuncBase(outer), host_(std::make_unique<Host>(*this)),
      preprocessor_(std::make_unique<ExpressionPreprocessor>(*host_)) {
  quor::host::RegisterExpressionValueClasses();
  Create(BString(GPZUFuncCons::c_SingleOutputMapAlgebra), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(3, kSingleRecords);
}

GPZUSingleOutputMapAlgebra::~GPZUSingleOutputMapAlgebra() { preprocessor_->Reset(); }

HRESULT GPZUSingleOutputMapAlgebra::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPZUSingleOutputMapAlgebra;
  return S_OK;
}

HRESULT GPZUSingleOutputMapAlgebra::Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                                             IGPMessages** messages) {
  if (!messages) return E_POINTER;
  HRESULT hr = GPZUFuncBase::Validate(values, update, env, messages);
  if (hr != S_OK) return hr;
  sink_ = *messages;
  env_ = env;
  updateFlag_ = update == VARIANT_TRUE ? 1 : 0;
  return ParseExpression(values, 1) == 0 ? S_OK : S_FALSE;
}

int32_t GPZUSingleOutputMapAlgebra::ParseExpression(IArray* values, int16_t /*prepareOutput*/) {
  VARIANT_BOOL flag = VARIANT_FALSE;
  ComPtr<IGPValue> value;
  UnpackGPValue(values, 0, &flag, value.put());
  host_->values = values;
  host_->paths.clear();
  HRESULT hr = S_OK;
  engine_ = NewEngine(&hr);
  const bool ok = preprocessor_->Parse(ExpressionTextOf(value.get()), collecting(), updateFlag_ == 1);
  ReportExpressionMessages();
  return ok ? 0 : 1;
}

void GPZUSingleOutputMapAlgebra::ReportExpressionMessages() {
  if (!sink_) return;
  const std::wstring& text = preprocessor_->expressionText();
  const std::wstring label = records_ && records_[0].labelText ? records_[0].labelText : L"Map Algebra expression";
  for (const ExpressionMessage& m : preprocessor_->messages()) {
    std::wstring message;
    int32_t code = m.code;
    switch (m.code) {
      case kMsgSyntaxErrorAtEnd:
        message = quor::host::HostMessage(code, {label, std::to_wstring(m.first), text});
        break;
      case kMsgSyntaxErrorAt:
        message = quor::host::HostMessage(code, {label, std::to_wstring(m.first), m.near, text});
        break;
      case kMsgSyntaxErrorBetween:
        message = quor::host::HostMessage(code, {label, std::to_wstring(m.first), std::to_wstring(m.last), m.near,
                                                 text});
        break;
      case kMsgUnknownFunction: message = quor::host::HostMessage(code, {label, m.name}); break;
      case kMsgMissingField: message = quor::host::HostMessage(code, {m.name, m.table}); break;
      default:
        code = 110;
        message = quor::host::HostMessage(code, {m.name});
        break;
    }
    sink_->AddError(code, BString(message.c_str()));
  }
}

HRESULT GPZUSingleOutputMapAlgebra::PrepareStatementInputs(std::wstring* statement) {
  // Inputs are read where they are, so nothing is made here that a run would
  // have to delete.
  return preprocessor_->SubstituteInputPaths(host_->paths, statement);
}

HRESULT GPZUSingleOutputMapAlgebra::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                            IGPMessages* messages) {
  if (!values) return FinishExecute(E_POINTER);
  if (!helper()) return FinishExecute(E_FAIL);
  HRESULT hr = DialogStartup(tracker, messages);
  if (SUCCEEDED(hr)) hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  // The statement of this run, written whatever the validation left.
  sink_ = messages;
  env_ = env;
  {
    VARIANT_BOOL flag = VARIANT_FALSE;
    ComPtr<IGPValue> value;
    UnpackGPValue(values, 0, &flag, value.put());
    host_->values = values;
    host_->paths.clear();
    engine_ = NewEngine(&hr);
    if (!preprocessor_->Parse(ExpressionTextOf(value.get()), true, false)) {
      ReportExpressionMessages();
      return FinishExecute(E_FAIL);
    }
  }
  std::wstring statement;
  hr = PrepareStatementInputs(&statement);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  ComPtr<IUnknown> engine = NewEngine(&hr);
  if (!engine) return FinishExecute(hr);
  hr = RunStatements(*this, engine.get(), std::wstring(L"[") + kResultName + L"] = " + statement, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IMapAlgebraOp> op;
  engine->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void());
  ComPtr<IUnknown> result;
  hr = op->Result(BString(kResultName), result.put());
  if (FAILED(hr)) return FinishExecute(hr);
  if (!result) return FinishExecute(E_FAIL);
  return FinishExecute(ConnectOutRasterToDERasterDataset(result.Detach(), output.get()));
}
