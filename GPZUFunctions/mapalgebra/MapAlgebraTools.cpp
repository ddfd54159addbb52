/*
 * Runs map-algebra text given by the user on the host's engine, once for statements that stand on
 * their own and once for an expression whose result becomes the tool's output raster. The first
 * tool hands the text over nearly as it is. The second parses it during Validate, with Host
 * resolving names to datasets, and Execute then replaces the inputs by file paths, assigns the
 * expression to a fixed name and fetches that result. Validation therefore has to come before
 * execution, since the parse leaves the statement text, the input kinds and the resolved inputs
 * that Execute builds on.
 */
#include "GPZUFunctions/mapalgebra/MapAlgebraTools.h"

#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/expression_values.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/run_environment.h"
#include "platform/host/gp/table_description.h"
#include "platform/host/rasterops/feature_raster.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/host/mapalgebra/statement.h"
#include "platform/toolwright/constants.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using quor::host::As;

inline constexpr CLSID CLSID_MapAlgebraExpressionType = quor::MakeGuid("{4A631006-BEDA-4277-B1F6-E9B4296BC77C}");
inline constexpr IID IID_MapAlgebraExpressionKind = quor::MakeGuid("{C0F654C1-5C4A-4AAD-B82F-37C94694BEF7}");
inline constexpr IID IID_DERasterDatasetKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");
inline constexpr IID IID_MultiValueKind = quor::MakeGuid("{A8506F48-20D0-4C06-8E77-628A522C9239}");
inline constexpr IID IID_CompositeDomainKind = quor::MakeGuid("{C20FA807-C504-446C-8279-39A9170C8FFE}");
// Execute assigns the expression to this name and asks the engine for the result under it, so both
// uses must share the constant.
inline constexpr wchar_t kResultName[] = L"oouutt";

// The code below uses these by position: 0 is the expression, 1 the output raster and 2 the
// optional list that Host searches for dataset names.
const GPZUFunc::ParamRecord kSingleRecords[] = {
    {L"expression_string", 3075, nullptr, 0, 0, VARIANT_TRUE, &CLSID_MapAlgebraExpressionType,
     &IID_MapAlgebraExpressionKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &IID_DERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2.00001, 0},
    {L"in_data", 3103, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPMultiValueType, &IID_MultiValueKind,
     &quor::host::CLSID_GPGeoDataDomain, &IID_CompositeDomainKind, nullptr, nullptr, nullptr, nullptr, 0, 3.0, 3400},
};

// There is no output parameter here, so after the run nothing is fetched from the engine or
// connected.
const GPZUFunc::ParamRecord kMultiRecords[] = {
    {L"expression_string", 3075, nullptr, 0, 0, VARIANT_TRUE, &CLSID_MapAlgebraExpressionType,
     &IID_MapAlgebraExpressionKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
};

// Returns null on failure with the reason in hr, so callers may test either one. The classes are
// registered first, as the creation looks the engine up by its class id.
ComPtr<IUnknown> NewEngine(HRESULT* hr) {
  quor::mapalgebra::RegisterMapAlgebraClasses();
  ComPtr<IUnknown> unk;
  *hr = BsCreateInstance(CLSID_MapAlgebraOp, nullptr, 0x17, uuidof<IUnknown>(), unk.put_void());
  // An object that was created but cannot be put into the running state counts as a failure too,
  // and the reference is released on return.
  if (SUCCEEDED(*hr)) *hr = OleRun(unk.get());
  if (FAILED(*hr)) return nullptr;
  return unk;
}

// The expression text of a value: its map-algebra text, else its text.
std::wstring ExpressionTextOf(IGPValue* value) {
  // A null value gives an empty text. A value that has the expression interface but fails to
  // deliver its text falls through to the plain text below.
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
  // The engine is prepared with the tool's settings before it sees the statement, and the first
  // failing step ends the chain, so Run is never reached with a statement that was refused.
  ComPtr<IRasterAnalysisPrivate> priv;
  HRESULT hr = engine->QueryInterface(uuidof<IRasterAnalysisPrivate>(), priv.put_void());
  if (SUCCEEDED(hr)) hr = tool.PrepareExecute(priv.get());
  if (FAILED(hr)) return hr;
  ComPtr<IMapAlgebraMessages> messages;
  // Reporting is optional: an engine without this interface still runs, only its messages do not
  // reach the sink.
  if (SUCCEEDED(engine->QueryInterface(uuidof<IMapAlgebraMessages>(), messages.put_void())))
    messages->putref_Messages(sink);
  ComPtr<IMapAlgebraOp> op;
  hr = engine->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void());
  if (SUCCEEDED(hr)) hr = op->Statement(BString(text.c_str()));
  if (SUCCEEDED(hr)) hr = op->Run();
  return hr;
}

// Brings the run's settings (output coordinate system, cell size, extent,
// snap raster, mask) into the analysis environment that the engine is
// handed, in place of whatever an earlier run of this tool left there. A
// setting that cannot be applied fails the run with its reason rather than
// giving a raster the user did not ask for.
HRESULT AlignRunEnvironment(IGPEnvironmentManager* env, IRasterAnalysisEnvironment* a, IGPMessages* messages) {
  // With no settings or no environment to put them into there is nothing to align, which counts as
  // success.
  if (!env || !a) return S_OK;
  ComPtr<IRasterAnalysisEnvironment> e;
  std::wstring why;
  HRESULT hr = quor::host::AnalysisEnvironmentOf(env, e.put(), &why);
  // A success code without an environment is turned into E_FAIL, so the caller cannot go on with
  // the settings of an earlier run.
  if (FAILED(hr) || !e) {
    if (messages && !why.empty()) messages->AddError(0, BString(why.c_str()));
    return FAILED(hr) ? hr : E_FAIL;
  }
  ComPtr<IRasterAnalysisPrivate> target;
  // The new environment is put into the existing object instead of replacing it, so the pointer
  // that analysisEnvironment() returns stays the one in use.
  hr = a->QueryInterface(uuidof<IRasterAnalysisPrivate>(), target.put_void());
  if (SUCCEEDED(hr)) hr = target->putref_Environment(e.get());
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
  // Every way out goes through FinishExecute, the early failures included, and its return value is
  // what the caller gets.
  if (!values) return FinishExecute(E_POINTER);
  HRESULT hr = DialogStartup(tracker, messages);
  if (SUCCEEDED(hr)) hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  VARIANT_BOOL flag = VARIANT_FALSE;
  ComPtr<IGPValue> value;
  hr = UnpackGPValue(values, 0, &flag, value.put());
  if (FAILED(hr)) return FinishExecute(hr);
  // Has to come before the engine is prepared in RunStatements, which passes the tool's settings
  // on to it.
  hr = AlignRunEnvironment(env, analysisEnvironment(), messages);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> engine = NewEngine(&hr);
  if (!engine) return FinishExecute(hr);
  return FinishExecute(RunStatements(*this, engine.get(), ExpressionTextOf(value.get()), messages));
}

// ---------------------------------------------------------------- single-output

namespace {

bool SameTextNoCase(const std::wstring& a, const std::wstring& b) {
  return String(a.c_str()).CompareNoCase(b.c_str()) == 0;
}

// The geometry a feature input of the kind reads: points (1, 2), lines (3)
// or polygons (4).
bool ShapeFitsKind(int32_t shapeType, int32_t kind) {
  switch (kind) {
    case 1:
    case 2: return shapeType == quorGeometryPoint || shapeType == quorGeometryMultipoint;
    case 3: return shapeType == quorGeometryPolyline;
    case 4: return shapeType == quorGeometryPolygon;
    default: return false;
  }
}

// 0 for the integer variant types of a field, else 1.
int32_t ValueTypeOfVarType(VARTYPE vt) { return vt == VT_I2 || vt == VT_I4 || vt == VT_UI1 ? 0 : 1; }

// Any failure on the way, a missing environment or workspace included, gives an empty string,
// which the caller takes as the sign to use the temporary directory.
std::string FolderOfWorkspace(IRasterAnalysisEnvironment* env) {
  ComPtr<IWorkspace> ws;
  if (!env || FAILED(env->get_OutWorkspace(ws.put())) || !ws) return {};
  BString path;
  if (FAILED(GEOUTIL_GetWorkspacePathName(ws.get(), path.put(), false)) || !path.c_str()) return {};
  std::optional<std::string> p = quor::WideToUtf8(path.c_str());
  return p ? *p : std::string();
}

}  // namespace

// What the preprocessor asks of the host: usage texts from the engine, and
// names resolved to raster datasets or feature classes (the in-data list, a
// path, a name in the workspace).
class GPZUSingleOutputMapAlgebra::Host : public ExpressionHost {
 public:
  explicit Host(GPZUSingleOutputMapAlgebra& tool) : tool_(tool) {}

  struct Resolved {
    std::wstring text;  // the dataset as found, for recognising it again
    std::string path;
    bool feature = false;
  };

  // Borrowed from the caller of ParseExpression, which sets it before each parse. While it is
  // null, Candidates leaves out the in-data list.
  IArray* values = nullptr;
  // Matched by index with the preprocessor's inputs, so ParseExpression clears it before parsing
  // and ResolveInput adds one entry for each name it resolves.
  std::vector<Resolved> inputs;  // one per input of the parse, in order

  // Depends on engine_, which ParseExpression creates just before the parse; if that creation
  // failed, each lookup answers E_FAIL.
  HRESULT FunctionUsage(const std::wstring& name, std::wstring* usage) override {
    ComPtr<IMapAlgebraUsage> u;
    if (!tool_.engine_ || FAILED(tool_.engine_->QueryInterface(uuidof<IMapAlgebraUsage>(), u.put_void())))
      return E_FAIL;
    BString text;
    HRESULT hr = u->Usage(BString(name.c_str()), 1, 0, text.put());
    if (SUCCEEDED(hr)) *usage = text.c_str();
    return hr;
  }

  // A name that does not open adds nothing to inputs and returns E_FAIL. valueType is written only
  // when wantType is set.
  HRESULT ResolveInput(const std::wstring& name, int32_t, bool wantType, int32_t* valueType) override {
    Resolved r;
    ComPtr<IRasterDataset> raster;
    ComPtr<IFeatureClass> features;
    if (!Open(name, &r, raster.put(), features.put())) return E_FAIL;
    if (wantType) {
      // The preset also covers features, for which the raster check is skipped, so they come out
      // as 0.
      VARIANT_BOOL integer = VARIANT_TRUE;
      // Features are read as their object ids, which are integers.
      if (raster) GEOUTIL_IsIntegerGeoData(raster.get(), &integer, nullptr);
      *valueType = integer ? 0 : 1;
    }
    inputs.push_back(std::move(r));
    return S_OK;
  }

  bool FileExists(const std::wstring& name) override {
    std::optional<std::string> p = quor::WideToUtf8(name);
    return p && fs::is_regular_file(*p);
  }

  // Tells three cases apart: the dataset or its table is not there, the table lacks the field or
  // cannot describe it, or the field was found and its type written. For a raster the attribute
  // table of the first band is used. tableName is set before the field is looked up, so it is
  // filled in for Missing as well; for /d/soil.tif it is soil.tif.
  FieldLookup FieldValueType(const std::wstring& dataset, const std::wstring& field, int32_t* valueType,
                             std::wstring* tableName) override {
    Resolved r;
    ComPtr<IRasterDataset> raster;
    ComPtr<IFeatureClass> features;
    if (!Open(dataset, &r, raster.put(), features.put())) return FieldLookup::NoDataset;
    ComPtr<ITable> table;
    if (features) {
      features->QueryInterface(uuidof<ITable>(), table.put_void());
    } else {
      ComPtr<IRasterBand> band;
      if (SUCCEEDED(GEOUTIL_GetNthBandFromGDS(raster.get(), 0, band.put(), false)) && band)
        band->get_AttributeTable(table.put());
    }
    // A raster without a table has no fields to look at.
    if (!table) return FieldLookup::NoDataset;
    *tableName = quor::FromUtf8Lossy(fs::path(r.path).filename().string());
    LONG index = -1;
    ComPtr<IFields> fields;
    ComPtr<IField> f;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(table->get_Fields(fields.put())) || FAILED(fields->FindField(BString(field.c_str()), &index)) ||
        index < 0 || FAILED(fields->get_Field(index, f.put())) || FAILED(f->get_VarType(&vt)))
      return FieldLookup::Missing;
    *valueType = ValueTypeOfVarType(vt);
    return FieldLookup::Found;
  }

 private:
  // The first candidate that opens as a raster dataset or a feature class.
  bool Open(const std::wstring& name, Resolved* r, IRasterDataset** raster, IFeatureClass** features) {
    // The order of the candidates decides which dataset wins when several would open. Raster
    // opening is tried on regular files only, and whatever is not a file or does not open as a
    // raster is still tried as a feature class. path is made absolute for opening the dataset
    // again, while text keeps the candidate as written for comparing inputs.
    for (const std::wstring& candidate : Candidates(name)) {
      std::optional<std::string> path = quor::WideToUtf8(candidate);
      if (!path || path->empty()) continue;
      std::error_code ec;
      if (fs::is_regular_file(*path, ec) && SUCCEEDED(quor::data::OpenRasterDataset(*path, false, raster))) {
        r->path = fs::absolute(*path, ec).string();
        r->feature = false;
      } else if (SUCCEEDED(quor::data::OpenFeatureClass(*path, features))) {
        r->path = fs::absolute(*path, ec).string();
        r->feature = true;
      } else {
        continue;
      }
      r->text = candidate;
      return true;
    }
    return false;
  }

  // Collects the places to look, in order of preference: matching entries of the in-data list, the
  // name as given, then the name inside the workspace folder. With a list entry /d/Soil.tif, a
  // workspace /w and the name soil, the result is /d/Soil.tif, soil, /w/soil.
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
          // Both the full file name and the name without its extension are compared, so soil.tif
          // and SOIL each find Soil.tif.
          if (String(quor::FromUtf8Lossy(p.filename().string())).CompareNoCase(name.c_str()) == 0 ||
              String(quor::FromUtf8Lossy(p.stem().string())).CompareNoCase(name.c_str()) == 0)
            out.push_back(text.c_str());
        }
      }
    }
    // Added without a check, since Open skips the candidates that do not open.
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

// The preprocessor is built on *host_, so host_ has to be initialized first. Members are
// initialized in the order the class declares them, whatever the order written here. Host merely
// stores the reference to the tool, which is still under construction at this point.
GPZUSingleOutputMapAlgebra::GPZUSingleOutputMapAlgebra(IUnknown* outer)
    : GPZUFuncBase(outer), host_(std::make_unique<Host>(*this)),
      preprocessor_(std::make_unique<ExpressionPreprocessor>(*host_)) {
  quor::host::RegisterExpressionValueClasses();
  Create(BString(GPZUFuncCons::c_SingleOutputMapAlgebra), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(3, kSingleRecords);
}

// Reset here in the body, while host_ still exists, because the preprocessor was built on it.
GPZUSingleOutputMapAlgebra::~GPZUSingleOutputMapAlgebra() { preprocessor_->Reset(); }

HRESULT GPZUSingleOutputMapAlgebra::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPZUSingleOutputMapAlgebra;
  return S_OK;
}

// Checks each parameter for emptiness, type, existence and domain, in that order, and leaves a
// parameter at the first check that does not give S_OK. The expression is parsed only if none of
// this failed. Problems in the values are answered with S_FALSE and messages, while a failing
// HRESULT is returned when a value cannot be unpacked.
HRESULT GPZUSingleOutputMapAlgebra::Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                                             IGPMessages** messages) {
  if (!messages) return E_POINTER;
  // The caller's list, sink_ and list are one object, so the messages added further down reach the
  // caller on every return path, and the parse can report into it.
  ComPtr<IGPMessages> list = quor::host::MakeMessages();
  *messages = ComPtr<IGPMessages>(list).Detach();
  sink_ = list;
  env_ = env;
  // Only VARIANT_TRUE itself asks for updates; any other value, even a nonzero one, counts as no.
  updateFlag_ = update == VARIANT_TRUE ? 1 : 0;
  if (CheckParameterCount(values, list.get()) < 0) return S_FALSE;
  collected_ = quor::host::MakeArray();
  bool failed = false;

  String workspace;
  ComPtr<IGPMessages> envMessages;
  if (env) {
    envMessages = quor::host::MakeMessages();
    if (ValidateEnvironment(env, envMessages.get(), &workspace) != S_OK) failed = true;
  } else if (IRasterAnalysisEnvironment* a = analysisEnvironment()) {
    // Without an environment manager the tool's own environment supplies the workspace for the
    // default output name, after being told to use its defaults.
    a->UseDefaults(1);
    ComPtr<IWorkspace> ws;
    BString path;
    if (SUCCEEDED(a->get_OutWorkspace(ws.put())) && ws &&
        SUCCEEDED(GEOUTIL_GetWorkspacePathName(ws.get(), path.put(), false)))
      workspace = String(path.c_str());
  }

  // Unpacked up front, because naming the default output and checking the existence of one
  // parameter are given the whole set, later parameters included.
  auto inputs = quor::host::MakeArray();
  for (int32_t i = 0; i < recordCount_; ++i) {
    ComPtr<IGPValue> v;
    HRESULT hr = UnpackGPValue(values, i, nullptr, v.put());
    if (FAILED(hr)) return hr;
    inputs->Add(v.get());
  }

  VARIANT_BOOL outputFlag = VARIANT_FALSE;
  const int32_t U = updateFlag_;
  for (int32_t i = 0; i < recordCount_; ++i) {
    const GPZUFunc::ParamRecord& R = records_[i];
    if (R.direction == 1 && R.type == 0 && U == 1)
      UpdateDefaultOutputName(i, inputs.get(), values, workspace.c_str(), env);
    ComPtr<IGPValue> V;
    VARIANT_BOOL flag = VARIANT_FALSE;
    // Read after the default output name was updated, so that the checks below see the new name
    // instead of the one in inputs.
    UnpackGPValue(values, i, &flag, V.put());
    if (R.direction == 1) outputFlag = flag;
    HRESULT hr = CheckEmptyParameter(i, V.get(), list.get());
    // A negative code marks a failure. A positive one means the remaining checks do not apply to
    // this parameter, and the validation as a whole can still succeed.
    if (hr != S_OK) {
      if (hr < 0) failed = true;
      if (!collecting()) collected_->Add(V.get());
      continue;
    }
    if (CheckParameterType(i, V.get(), list.get()) != S_OK) {
      failed = true;
      continue;
    }
    hr = ValidateExistence(i, V.get(), inputs.get(), values, list.get(), U, env);
    // As above, a positive answer ends the checks for this parameter without failing, and its
    // value is still collected.
    if (hr != S_OK) {
      if (hr < 0)
        failed = true;
      else
        collected_->Add(V.get());
      continue;
    }
    if (R.domain && ValidateDomain(i, V.get(), values, list.get(), U) != S_OK) {
      failed = true;
      continue;
    }
    collected_->Add(V.get());
    AddGoodErrorCode(list.get());
  }
  // What the environment check found wrong follows the parameters' messages,
  // so that message i stays parameter i's.
  if (envMessages) {
    for (const auto& m : quor::host::ReadMessages(envMessages.get()))
      if (m.type == quorGPMessageTypeError) list->Add(quor::host::MakeMessage(m.type, m.code, m.text.c_str()).get());
  }
  // The parse is left out here, so the preprocessor and host_->inputs still hold what the previous
  // parse left in them.
  if (failed) return S_FALSE;
  return ParseExpression(values, outputFlag != VARIANT_FALSE ? 1 : 0) == 0 ? S_OK : S_FALSE;
}

// Parses the expression and, once it is sound, updates the output environment and describes the
// output. Returns 0 for a parsed expression and 1 for a faulty one. What Host needs has to be in
// place before Parse, because the preprocessor calls back into it for function usages and dataset
// names.
int32_t GPZUSingleOutputMapAlgebra::ParseExpression(IArray* values, int16_t prepareOutput) {
  VARIANT_BOOL flag = VARIANT_FALSE;
  ComPtr<IGPValue> value;
  UnpackGPValue(values, 0, &flag, value.put());
  ComPtr<IGPValue> outValue;
  UnpackGPValue(values, 1, nullptr, outValue.put());
  host_->values = values;
  host_->inputs.clear();
  // Cleared before the parse, so that a faulty expression does not leave the description of an
  // earlier output behind.
  outputBand_ = MapAlgebraOutputBand{};
  HRESULT hr = S_OK;
  // The result code is not looked at: without an engine the parse still runs, and only the usage
  // lookups of Host fail.
  engine_ = NewEngine(&hr);
  const bool ok = preprocessor_->Parse(ExpressionTextOf(value.get()), collecting(), updateFlag_ == 1);
  // Reported before the result is checked, as a faulty expression is the case that most needs its
  // messages.
  ReportExpressionMessages();
  if (!ok) return 1;
  // Their answers do not decide the parse.
  CreateOutputEnvironment(values, nullptr);
  UpdateOutputEnvironment(values);
  if (!collecting() && prepareOutput != 0) PrepareOutputDataset(As<IDataElement>(outValue.get()).get());
  return 0;
}

// Records what the output band will be like, as far as the parsed expression tells. S_OK means
// described, 1 means that the folder is missing and a warning was given, and E_FAIL means no
// element or no band object. ParseExpression ignores the answer, so none of these fails the
// validation.
HRESULT GPZUSingleOutputMapAlgebra::PrepareOutputDataset(IDataElement* element) {
  if (!element) return E_FAIL;
  // The folder the output goes into must be there.
  BString catalog;
  element->get_CatalogPath(catalog.put());
  std::optional<std::string> path = quor::WideToUtf8(catalog.c_str() ? catalog.c_str() : L"");
  std::error_code ec;
  // Made absolute first, since a bare name such as a.tif has no parent path of its own; in a
  // current directory /w it gives /w.
  const fs::path parent = path ? fs::absolute(fs::path(*path), ec).parent_path() : fs::path();
  if (!path || path->empty() || !fs::is_directory(parent, ec)) {
    if (sink_)
      sink_->Add(quor::host::MakeMessage(quorGPMessageTypeWarning, 373, quor::host::HostMessage(373).c_str()).get());
    return 1;
  }
  const OutputDescription d = preprocessor_->DescribeOutput();
  outputBand_.described = true;
  outputBand_.integer = d.integer ? VARIANT_TRUE : VARIANT_FALSE;
  outputBand_.bandSetting = d.integer ? 1 : 99;
  outputBand_.secondSetting = 0;
  outputBand_.hasBand = d.hasBand;
  // Any other output is fully described at this point, so its tableFields and table stay as the
  // reset left them.
  if (!d.integer || !d.hasBand) return S_OK;
  // An integer band gets a value table: the value and count fields, then
  // the fields of the root call.
  outputBand_.tableFields = d.extraFields;
  GPZUFunc::OutputParamExtra extra;
  extra.outputIndex = 1;
  extra.toolName = GPZUFuncCons::c_SingleOutputMapAlgebra;
  extra.fields = quor::host::MakeArray();
  for (const OutputExtraField& f : d.extraFields) {
    ComPtr<IField> field;
    // A field whose name cannot be converted or that cannot be created is left out of the table
    // without a message, though tableFields still lists it.
    std::optional<std::string> name = quor::WideToUtf8(f.name);
    if (name && SUCCEEDED(quor::data::CreateField(*name, f.type, field.put()))) extra.fields->Add(field.get());
  }
  ComPtr<IUnknown> table;
  if (FAILED(BsCreateInstance(quor::host::CLSID_DERasterBand, nullptr, CLSCTX_INPROC_SERVER, uuidof<IUnknown>(),
                              table.put_void())))
    return E_FAIL;
  SetOutputTableFields(table.get(), &extra, quor::host::MakeArray().get());
  outputBand_.table = table;
  return S_OK;
}

// Turns the parser's messages into the host's numbered texts. The order of the inserted values
// belongs to each message: a syntax error at one position gets the label, the position, the nearby
// text and the whole expression, while one between two positions gets both numbers.
void GPZUSingleOutputMapAlgebra::ReportExpressionMessages() {
  if (!sink_) return;
  const std::wstring& text = preprocessor_->expressionText();
  // The parameter's own label opens most of the messages; the fixed text stands in when the
  // records or the label are not there.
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
        // Whatever is not named above is reported as 110 with the name alone, unless the name
        // turns out to be a word for a number that is not finite.
        code = 110;
        message = quor::host::HostMessage(code, {m.name});
        // "inf" is taken for a dataset's name; it was meant as a number.
        if (std::wstring nonFinite = quor::mapalgebra::NonFiniteWordText(m.name); !nonFinite.empty()) {
          code = 0;
          message = label + L": " + nonFinite + L".";
        }
        break;
    }
    // An unknown function is added; the others take the place of the
    // expression's own message, so that message i stays parameter i's.
    if (code == kMsgUnknownFunction)
      AddError(E_FAIL, code, message.c_str(), sink_.get());
    else
      ReplaceError(0, E_FAIL, code, message.c_str(), sink_.get());
  }
}

// Gives every input of the expression a path that the engine can read and puts the paths into the
// statement. Depending on its kind, an input is used where it lies, burnt onto a raster or copied.
// Whatever is made goes into temporaries, which the caller must delete on failure too, since
// entries made before the failing input stay in the list.
HRESULT GPZUSingleOutputMapAlgebra::PrepareStatementInputs(std::vector<std::string>* temporaries,
                                                           std::wstring* statement) {
  const std::vector<ExpressionInput>& kinds = preprocessor_->inputs();
  const std::vector<Host::Resolved>& inputs = host_->inputs;
  // The two lists are read in parallel from here on, so a different length would pair kinds with
  // the wrong datasets.
  if (kinds.size() != inputs.size()) return E_FAIL;
  std::vector<std::wstring> paths(inputs.size());
  // The rasters of the statement decide the grid that features are burnt on.
  std::vector<ComPtr<IRasterDataset>> rasters;
  for (const Host::Resolved& in : inputs) {
    ComPtr<IRasterDataset> ds;
    if (!in.feature && SUCCEEDED(quor::data::OpenRasterDataset(in.path, false, ds.put()))) rasters.push_back(ds);
  }
  std::vector<IUnknown*> grid;
  for (auto& r : rasters) grid.push_back(r.get());
  std::string folder;
  // Makes the folder on first use, so a statement without features to burn creates none. The
  // folder enters temporaries ahead of the files in it, which puts it after them when the list is
  // deleted from the back.
  auto tempPath = [&](const std::string& extension, std::string* out) -> HRESULT {
    if (folder.empty()) {
      HRESULT hr = quor::data::MakeTempFolder(quor::data::TempDirectory(), "mapalgebra_inputs_", &folder);
      if (FAILED(hr)) return hr;
      temporaries->push_back(folder);
    }
    return quor::data::MakeTempName(folder, "features_", extension, out);
  };

  for (size_t k = 0; k < inputs.size(); ++k) {
    const Host::Resolved& in = inputs[k];
    const int32_t kind = kinds[k].kind;
    // The same dataset named again reads the same file.
    size_t j = 0;
    while (j < k && !(kinds[j].kind == kind && SameTextNoCase(inputs[j].text, in.text))) ++j;
    if (j < k) {
      paths[k] = paths[j];
      continue;
    }
    ComPtr<IFeatureClass> features;
    int32_t shape = quorGeometryNull;
    // From here on a non-null features pointer means a feature input, and null means a raster;
    // shape stays at the null geometry for rasters.
    if (in.feature && (FAILED(quor::data::OpenFeatureClass(in.path, features.put())) || !features)) return E_FAIL;
    if (features) features->get_ShapeType(&shape);
    std::string made;
    HRESULT hr = S_OK;
    if (kind == kInputRaster) {
      // The engine wants a raster in this role, so features are burnt to a temporary one, while a
      // raster is read from its own path.
      if (features) {
        if (SUCCEEDED(hr = tempPath(".tif", &made)))
          hr = quor::raster::RasterizeFeatures(features.get(), analysisEnvironment(), grid, made);
      } else {
        paths[k] = quor::FromUtf8Lossy(in.path);
      }
    } else if (kind >= 1 && kind <= 4) {
      // Read by the engine where they are, as the geometry the role wants.
      if (!features || !ShapeFitsKind(shape, kind)) return E_FAIL;
      paths[k] = quor::FromUtf8Lossy(in.path);
    } else if (kind >= 11 && kind <= 14) {
      // The selection functions read a copy in the workspace folder, in the
      // output coordinate system when one is set.
      if (!features || !ShapeFitsKind(shape, kind - 10)) return E_FAIL;
      std::string dir = FolderOfWorkspace(analysisEnvironment());
      if (dir.empty()) dir = quor::data::TempDirectory();
      hr = quor::data::MakeTempName(dir, "cov", ".shp", &made);
      ComPtr<ISpatialReference> into, own;
      // The first of the two environments that has a coordinate system decides, the analysis
      // environment before the output environment.
      for (IRasterAnalysisEnvironment* a : {analysisEnvironment(), outputEnvironment()})
        if (a && !into) a->get_OutSpatialReference(into.put());
      ComPtr<IGeoDataset> geo;
      if (SUCCEEDED(features->QueryInterface(uuidof<IGeoDataset>(), geo.put_void())))
        geo->get_SpatialReference(own.put());
      // With an invalid system, or one equal to the features' own, there is nothing to project to,
      // and CopyFeatures is given null.
      if (!into || !GEOUTIL_IsValidSpatialReference(into.get()) ||
          GEOUTIL_IsSameSpatialReference(into.get(), own.get()))
        into = nullptr;
      if (SUCCEEDED(hr)) hr = quor::raster::CopyFeatures(features.get(), into.get(), made);
    } else {
      return E_FAIL;
    }
    if (!made.empty()) {
      if (FAILED(hr)) {
        // The unfinished file is not in temporaries yet, so the caller's clean-up would miss it
        // and it has to go here.
        quor::data::DeleteDatasetFiles(made);
        return hr;
      }
      temporaries->push_back(made);
      paths[k] = quor::FromUtf8Lossy(made);
    }
  }
  return preprocessor_->SubstituteInputPaths(paths, statement);
}

namespace {

// The files made for a run go once the statement has run, whatever its
// outcome; the folder made for them goes last.
void DeleteTemporaries(std::vector<std::string>* temporaries) {
  // Walked from the back, so for a list of folder, a.tif, b.tif the order is b.tif, a.tif, folder.
  // Error codes are used in place of exceptions, and a file that cannot be removed does not stop
  // the rest. Clearing the list at the end makes a second call harmless.
  for (auto it = temporaries->rbegin(); it != temporaries->rend(); ++it) {
    std::error_code ec;
    if (fs::is_directory(*it, ec))
      fs::remove_all(*it, ec);
    else
      quor::data::DeleteDatasetFiles(*it);
  }
  temporaries->clear();
}

}  // namespace

// Validates, prepares the inputs, runs the statement, then fetches the result and connects it to
// the output parameter. From PrepareStatementInputs onwards each path deletes the temporaries
// before it returns, so a new early return placed before the run has to do the same.
HRESULT GPZUSingleOutputMapAlgebra::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                            IGPMessages* messages) {
  if (!values) return FinishExecute(E_POINTER);
  if (!helper()) return FinishExecute(E_FAIL);
  HRESULT hr = DialogStartup(tracker, messages);
  // The validation from Execute writes the statement text.
  if (SUCCEEDED(hr)) hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  // An empty text means that no expression was written by the parse, so there is nothing to assign
  // to the result name.
  if (preprocessor_->statementText().empty()) return FinishExecute(E_FAIL);
  // Validate points sink_ at a list of its own; from here on messages go to the caller's.
  sink_ = messages;
  hr = AlignRunEnvironment(env, analysisEnvironment(), messages);
  if (FAILED(hr)) return FinishExecute(hr);

  std::vector<std::string> temporaries;
  std::wstring statement;
  // Set for the preparation of the inputs only, and put back before the failure check so that no
  // return leaves it on.
  collecting_ = true;
  hr = PrepareStatementInputs(&temporaries, &statement);
  collecting_ = false;
  if (FAILED(hr)) {
    DeleteTemporaries(&temporaries);
    return FinishExecute(hr);
  }
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  ComPtr<IUnknown> engine = NewEngine(&hr);
  if (!engine) {
    DeleteTemporaries(&temporaries);
    return FinishExecute(hr);
  }
  // The name stands in brackets in the statement but is passed bare to Result below.
  hr = RunStatements(*this, engine.get(), std::wstring(L"[") + kResultName + L"] = " + statement, messages);
  DeleteTemporaries(&temporaries);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IMapAlgebraOp> op;
  engine->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void());
  ComPtr<IUnknown> result;
  hr = op->Result(BString(kResultName), result.put());
  if (FAILED(hr)) return FinishExecute(hr);
  if (!result) return FinishExecute(E_FAIL);
  // The result's cell type goes with the output's band description.
  VARIANT_BOOL integer = VARIANT_FALSE;
  rstPixelType pixelType = PT_UNKNOWN;
  ComPtr<IRaster> raster;
  ComPtr<IRasterProps> props;
  // A result that gives no raster properties is no failure: the presets, not integer and
  // PT_UNKNOWN, are recorded instead.
  if (SUCCEEDED(quor::data::RasterOfInput(result.get(), raster.put())) &&
      SUCCEEDED(raster->QueryInterface(uuidof<IRasterProps>(), props.put_void()))) {
    props->get_IsInteger(&integer);
    props->get_PixelType(&pixelType);
  }
  hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  // Anything but S_OK ends the run here, S_FALSE included, so connected is set only for an output
  // that really took the result.
  if (hr != S_OK) return FinishExecute(hr);
  outputBand_.connected = true;
  outputBand_.resultInteger = integer;
  outputBand_.resultPixelType = pixelType;
  return FinishExecute(S_OK);
}
