/*
 * Runs the weighted overlay and weighted sum tools from parameter check to finished raster.
 * ValidateSpecial checks the table in parameter 0, and for the sum also fills in blank fields and
 * weights. Execute unpacks the table, qualifies the output path, prepares the inputs and passes
 * them to ReduceIntoOutput, which creates the output dataset and runs one block task per worker on
 * the pool. Conclude then connects the dataset to the output parameter or deletes it. Exceptions
 * from the preparation are turned into an HRESULT in Execute, whose returns all go through
 * FinishExecute.
 */
#include "GPZUFunctions/mapalgebra/WeightedTools.h"

#include "GPZUFunctions/framework/OutputPaths.h"
#include "GPZUFunctions/framework/TaskGroup.h"
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/weighted_values.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/toolwright/constants.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

namespace {

using quor::ComPtr;
using quor::host::As;

constexpr IID IID_DERasterDatasetKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");

// The order of the records is the parameter index used by the methods below: 0 is the input table,
// 1 the output raster. The count of 2 given to SetParamRecords has to match.
const GPZUFunc::ParamRecord kOverlayRecords[] = {
    {L"in_weighted_overlay_table", 3333, nullptr, 0, 0, VARIANT_TRUE, &CLSID_GPWeightedOverlayTableType,
     &uuidof<IGPWeightedOverlayTableType>(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &IID_DERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
};
const GPZUFunc::ParamRecord kSumRecords[] = {
    {L"in_rasters", 3139, nullptr, 0, 0, VARIANT_TRUE, &CLSID_GPWeightedSumTableType,
     &uuidof<IGPWeightedSumTableType>(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &IID_DERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
};

int32_t Workers(GPRasterFuncBase& tool) {
  const int32_t pool = static_thread_pool::Init();
  // hardware_concurrency may return 0 when the number is unknown, so the count starts from at
  // least one.
  int32_t n = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  tool.ApplyPPF(n);
  return WeightedWorkerCount(n, pool);
}

// A reduction's workers on the module's pool.
struct ReduceJob {
  const std::function<HRESULT(int32_t)>* job = nullptr;
  int32_t index = 0;
  int32_t Run(CancelCellPointer*) {
    const HRESULT hr = (*job)(index);
    // Success codes become 0, because RunOnPool takes any other result for a failure: S_FALSE,
    // which is 1, would end up as E_FAIL.
    return SUCCEEDED(hr) ? 0 : hr;
  }
};

HRESULT RunOnPool(int32_t count, const std::function<HRESULT(int32_t)>& job) {
  TaskGroup<ReduceJob> group;
  for (int32_t i = 0; i < count; ++i)
    if (group.Post([&job, i](ReduceJob& r) noexcept { r.job = &job, r.index = i; }) != 0) break;
  // The posted jobs hold a pointer to the caller's function, so this wait has to come before the
  // return, even when posting stopped early.
  const int32_t result = group.Wait();
  return result == 0 ? S_OK : (FAILED(result) ? result : E_FAIL);
}

// The output element's path split into its folder workspace and name.
HRESULT OutputPlace(IDataElement* output, ComPtr<IWorkspace>* ws, std::wstring* name) {
  if (!output) return E_FAIL;
  BString path;
  output->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  if (!utf8 || utf8->empty()) return E_FAIL;
  // A relative path is resolved against the current directory. D:/out/sum.tif gives the folder
  // D:/out and the name sum.tif. The path calls can throw, which both Execute methods turn into
  // E_FAIL.
  std::filesystem::path p = std::filesystem::absolute(*utf8);
  if (FAILED(quor::data::OpenFolderWorkspace(p.parent_path().string(), ws->put()))) return E_FAIL;
  *name = quor::FromUtf8Lossy(p.filename().string());
  return name->empty() ? E_FAIL : S_OK;
}

// The run's progress on the tracker: "Preparing inputs..." while the
// inputs are prepared, then one step per output block.
class RunProgress {
 public:
  explicit RunProgress(ITrackCancel* tracker) {
    // A tracker that is no step progressor leaves p_ null, and the methods below then show
    // nothing.
    if (tracker) tracker->QueryInterface(uuidof<IStepProgressor>(), p_.put_void());
  }
  void Preparing() { Setup(L"Preparing inputs...", 1); }
  // Blocks of bw x bh over the first input's cells, as a count: the cells
  // over the cells of a block, plus one, truncated.
  void Blocks(IRaster2* first, LONG bw, LONG bh) {
    LONG w = 0, h = 0;
    if (auto props = ComPtr<IRaster2>(first).As<IRasterProps>()) {
      props->get_Width(&w);
      props->get_Height(&h);
    }
    // 1000 x 1000 cells in blocks of 256 x 256 give 15.26 plus 1, so 16 steps. The plus one keeps
    // a small raster from ending up with 0 steps.
    const double count = static_cast<double>(w) * static_cast<double>(h) /
                             (static_cast<double>(bw) * static_cast<double>(bh)) +
                         1.0;
    // The cap is applied to the double, since casting a larger count to int32_t would be
    // undefined.
    Setup(L"", static_cast<int32_t>(std::min(count, 2147483647.0)));
    if (p_) p_->put_StepValue(1);
  }
  void Step() {
    if (p_) p_->Step();
  }

 private:
  // Text, range and position are all set anew, so that one progressor can serve the preparation
  // first and the blocks after it.
  void Setup(const wchar_t* text, int32_t blocks) {
    if (!p_) return;
    p_->put_Message(BString(text));
    p_->put_MinRange(1);
    p_->put_MaxRange(blocks);
    p_->put_Position(1);
    p_->Show();
  }
  ComPtr<IStepProgressor> p_;
};

// What a reduction needs beside its inputs.
struct ReduceSettings {
  IGPEnvironmentManager* settings;  // for a feature mask
  ITrackCancel* messages;           // shows what the mask's preparation does; null: nothing shown
  RunProgress* progress;
  rstPixelType type;                // of the output
  // What the new dataset is asked for; the tasks get the value that its raster reports back.
  Variant noData;
  // The type the block size is worked out for. It may differ from the output's: the sum writes
  // PT_FLOAT but passes PT_LONG here.
  rstPixelType blockSizeType;
  int32_t statisticsAction;
  // Also the number of tasks, since each worker gets one.
  int32_t workers;
  // May be empty; the check before each block then does not stop the run.
  std::function<bool()> cancelled;
};

// What both tools do once the inputs are prepared: the mask, the output
// dataset, the tasks and the reduction. The output is deleted again on
// every failure after it was made.
template <class Task, class Inputs, class InitTask>
HRESULT ReduceIntoOutput(IDataElement* outputElement, Inputs& in, ReduceSettings run, InitTask init,
                         ComPtr<IRasterDataset>* created) {
  IRasterAnalysisEnvironment* env = in.environment.get();
  ComPtr<IRaster> maskRaster;
  // The mask is prepared before the dataset is made, so a failure here leaves no output to delete.
  HRESULT hr =
      PrepareWeightedMask(env, run.settings, in.preparer.get(), in.scratch.get(), run.messages, maskRaster.put());
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> ws;
  std::wstring name;
  if (FAILED(OutputPlace(outputElement, &ws, &name))) return E_FAIL;
  // From here on *created may hold a dataset. A failure below just returns, and Conclude does the
  // deleting.
  hr = GEOUTIL_CreateRasterDataset(ws.get(), BString(name.c_str()), 1, run.type, run.noData, 0, 0, env,
                                   created->put(), false, false);
  if (FAILED(hr)) return hr;
  ComPtr<IRaster> out;
  if (auto r3 = created->As<IRasterDataset3>()) hr = r3->get_Raster(out.put());
  // out can be null without a failed call, namely when the dataset does not offer IRasterDataset3;
  // that becomes E_NOINTERFACE.
  if (FAILED(hr) || !out) return FAILED(hr) ? hr : E_NOINTERFACE;
  GEOUTIL_MatchRasterPropsToSettings(out.get(), env, false);
  auto props = out.As<IRasterProps>();
  // The raster may report another pixel type or NoData value than was asked for, and the tasks
  // have to agree with the blocks they write, so they are set up with the reported ones. The
  // requested NoData stands when the raster reports none or one that does not convert to a number.
  rstPixelType outType = run.type;
  Variant outNoData = run.noData;
  if (props) {
    props->get_PixelType(&outType);
    Variant nd;
    if (SUCCEEDED(props->get_NoDataValue(&nd)) && nd.vt != VT_EMPTY) {
      double d = 0;
      if (quor::data::VariantToDouble(nd, &d)) outNoData = Variant(d);
    }
  }
  LONG bw = 0, bh = 0;
  // The raster count takes in the output beside the inputs: three inputs are passed as 4.
  hr = GEOUTIL_GetDefaultPBSize(out.As<IRawBlocks>().get(), run.blockSizeType, 0.8,
                                static_cast<LONG>(in.rasters.size()) + 1, &bw, &bh);
  if (FAILED(hr)) return hr;
  ComPtr<IPnt> blockSize;
  hr = quor::data::CreatePnt(bw, bh, blockSize.put());
  if (FAILED(hr)) return hr;
  if (run.progress && !in.rasters.empty()) run.progress->Blocks(in.rasters[0].get(), bw, bh);

  // One task per worker, each computing whole blocks (index 0 of 1), so
  // that every worker reads, computes and writes blocks of its own.
  std::vector<Task> tasks(static_cast<size_t>(run.workers));
  std::vector<Zu::IPBReduceTask*> list;
  // list keeps raw pointers into tasks, so the vector has its full size from the start and must
  // not grow afterwards.
  for (auto& t : tasks) {
    init(t, 0, 1, outType, outNoData);
    list.push_back(&t);
  }
  Zu::ReduceOptions options;
  options.runner = RunOnPool;
  // Counts the block on the progressor and returns true once the run is cancelled. run is captured
  // by reference and must therefore outlive the reduction, which it does as a parameter of this
  // function.
  options.beforeBlock = [&run] {
    if (run.progress) run.progress->Step();
    return run.cancelled && run.cancelled();
  };
  options.cancelled = run.cancelled;
  std::vector<IRaster*> inputs;
  for (const auto& r : in.rasters) inputs.push_back(r.get());
  return Zu::ParallelReduceRasters(inputs, out.get(), maskRaster.get(), created->get(), run.statisticsAction,
                                   blockSize.get(), list, options);
}

HRESULT Conclude(GPRasterFuncBase& tool, HRESULT hr, ComPtr<IRasterDataset>& created, IDataElement* output) {
  // Success counts only together with a dataset; a success code without one ends as E_FAIL. In the
  // other cases a dataset already made is deleted, so that a half-written raster is not left as
  // the result, and the reference is dropped.
  if (SUCCEEDED(hr) && created) return tool.FinishExecute(tool.ConnectOutRDSToDERDS(created.get(), output));
  if (created) {
    if (auto ds = created.As<IDataset>()) ds->Delete();
    created = nullptr;
  }
  return tool.FinishExecute(FAILED(hr) ? hr : E_FAIL);
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) { return String(a.c_str()).CompareNoCase(b) == 0; }

// The raster column's domain of a weighted sum table.
ComPtr<IGPDomain> SumRasterDomain() {
  // Makes a new domain on each call, so the tool's record and the parameter edited in validation
  // do not share one. The result is null when the class cannot be created.
  ComPtr<IGPCompositeDomain> rasters;
  if (FAILED(quor::host::CreateByClass(quor::host::CLSID_GPGeoDataDomain, &rasters))) return nullptr;
  rasters->SetFlags(VARIANT_FALSE, VARIANT_FALSE);
  return As<IGPDomain>(rasters.get());
}

}  // namespace

// The most negative finite float, about -3.4028235e38. min() would not do here: for a float it is
// the smallest positive normal value.
Variant WeightedSumNoData() { return Variant(std::numeric_limits<float>::lowest()); }

// ---------------------------------------------------------------- weighted overlay

GPWeightedOverlay::GPWeightedOverlay(IUnknown* outer) : GPZUFuncBase(outer) {
  // The value classes are registered ahead of the records, which name the overlay table's type
  // class.
  quor::host::RegisterWeightedValueClasses();
  Create(BString(GPZUFuncCons::c_WeightedOverlay), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(2, kOverlayRecords);
}

HRESULT GPWeightedOverlay::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPWeightedOverlay;
  return S_OK;
}

// On success the caller owns the reference in *table, handed over by Detach. *table is cleared
// first, so that a failure leaves it null.
HRESULT GPWeightedOverlay::GetWeightedOverlayTable(IArray* values, IGPWeightedOverlayTable** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  ComPtr<IGPValue> value;
  HRESULT hr = UnpackGPValue(values, 0, nullptr, value.put());
  if (FAILED(hr)) return hr;
  auto t = As<IGPWeightedOverlayTable>(value.get());
  if (!t) return E_FAIL;
  VARIANT_BOOL empty = VARIANT_FALSE;
  // An IsEmpty call that fails is treated like an empty table.
  if (FAILED(value->IsEmpty(&empty)) || empty == VARIANT_TRUE) {
    // An empty table has nothing to write: that is a failed run, not a
    // successful one without output.
    ReportEmptyParameter(0, messageSink());
    return E_INVALIDARG;
  }
  *table = t.Detach();
  return S_OK;
}

// The checks go from the outside in: the interfaces, emptiness, the parameter type and last the
// table's own ValidateTable, which therefore sees only a non-empty value of an accepted type.
HRESULT GPWeightedOverlay::ValidateWeightedOverlayTable(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (!value || !messages) return E_FAIL;
  auto check = As<IGPWeightedTableCheck>(value);
  if (!As<IGPWeightedOverlayTable>(value) || !check) {
    String text = GetParameterErrorString(10388, &records_[0]);
    return AddError(E_FAIL, 10388, text.c_str(), messages);
  }
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (FAILED(value->IsEmpty(&empty)) || empty == VARIANT_TRUE) return ReportEmptyParameter(index, messages);
  HRESULT hr = CheckParameterType(index, value, messages);
  // S_FALSE ends the validation as well, not only a failure.
  if (hr != S_OK) return hr;
  return check->ValidateTable(value, messages);
}

HRESULT GPWeightedOverlay::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  // Only the table has a check of its own here; for another index S_FALSE goes back and no message
  // is added.
  if (index != 0) return S_FALSE;
  if (!values || !messages) return E_POINTER;
  ComPtr<IGPValue> value;
  // The result is not tested, because a value left null is answered with E_FAIL by the next call.
  UnpackGPValue(values, 0, nullptr, value.put());
  HRESULT hr = ValidateWeightedOverlayTable(0, value.get(), messages);
  if (FAILED(hr)) return hr;
  if (collecting() && collectedValues()) collectedValues()->Add(As<IUnknown>(value.get()).get());
  AddGoodErrorCode(messages);
  return S_OK;
}

HRESULT GPWeightedOverlay::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                   IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  // FinishExecute is called even when the start failed, and its result is what the caller gets.
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGPWeightedOverlayTable> table;
  hr = GetWeightedOverlayTable(values, table.put());
  if (FAILED(hr) || !table) return FinishExecute(FAILED(hr) ? hr : E_FAIL);
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  GPZUFunc::QualifyOutputPath(output.get(), env);
  hr = PrepareExecute(nullptr);
  if (FAILED(hr)) return FinishExecute(hr);
  const int32_t workers = Workers(*this);

  // created lives outside the try block because Conclude needs it after a failure. The prepared
  // inputs live inside it and are destroyed before Conclude deletes or connects the output.
  ComPtr<IRasterDataset> created;
  RunProgress progress(cancelTracker());
  progress.Preparing();
  try {
    WeightedOverlayInputs in;
    // Failures arrive here as a WeightedFailure that carries its HRESULT. Any other exception
    // becomes E_FAIL below, since none may leave a COM method.
    PrepareWeightedOverlayInputs(table.get(), RunAnalysisEnvironment(), &in, cancelTracker());
    hr = ReduceIntoOutput<PBWOTask>(
        output.get(), in,
        {env, cancelTracker(), &progress, in.pixelType, in.noData, in.pixelType, 2, workers,
         [this] { return Cancelled(); }},
        [&](PBWOTask& t, uint32_t i, uint32_t n, rstPixelType type, const Variant& nd) {
          // type and nd come from the created raster; in.pixelType and in.noData were only the
          // request.
          t.Init(i, n, in.exclusionValue, nd, type, in.weights, in.filters);
        },
        &created);
  } catch (const WeightedFailure& f) {
    hr = f.hr;
  } catch (...) {
    hr = E_FAIL;
  }
  return Conclude(*this, hr, created, output.get());
}

// ---------------------------------------------------------------- weighted sum

GPWeightedSum::GPWeightedSum(IUnknown* outer) : GPZUFuncBase(outer) {
  quor::host::RegisterWeightedValueClasses();
  Create(BString(GPZUFuncCons::c_WeightedSum), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(2, kSumRecords);
  ComPtr<IGPCompositeDomain> list;
  // When the composite domain cannot be created, the record keeps the domain it had.
  if (SUCCEEDED(quor::host::CreateByClass(quor::host::CLSID_GPCompositeDomain, &list))) {
    list->AddDomain(SumRasterDomain().get());
    // The record holds a raw counted pointer: its old reference is released here, and Detach
    // passes the new one on without releasing it.
    if (records_[0].domain) records_[0].domain->Release();
    records_[0].domain = As<IGPDomain>(list.get()).Detach();
  }
}

HRESULT GPWeightedSum::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPWeightedSum;
  return S_OK;
}

bool GPWeightedSum::IsWeightedSumField(IField* field) {
  if (!field) return false;
  BString name;
  field->get_Name(name.put());
  // A field called RASTER, in any letter case, is ruled out whatever its type.
  if (EqualsNoCase(name.c_str(), L"RASTER")) return false;
  int32_t type = -1;
  field->get_Type(&type);
  // The range test relies on the numeric types lying side by side in the enumeration, from small
  // integer to double.
  return type >= quorFieldTypeSmallInteger && type <= quorFieldTypeDouble;
}

std::wstring GPWeightedSum::DefaultField(IGPValue* raster) {
  std::wstring field;
  ComPtr<IGPDomain> domain;
  // The empty text asks for a default. The result code is not needed: a raster that cannot be
  // opened still yields VALUE.
  BuildFieldDomain(raster, &field, domain.put());
  return field;
}

// Lists the fields that a table row may name for this raster, and fills *fieldText if it is empty.
// S_OK means a raster or feature class was opened. S_FALSE means neither was, though *domain is
// still set, to a list without fields; a caller who needs the difference must compare with S_OK,
// as SUCCEEDED accepts both. The caller owns *domain.
HRESULT GPWeightedSum::BuildFieldDomain(IGPValue* raster, std::wstring* fieldText, IGPDomain** domain) {
  if (!fieldText || !domain) return E_POINTER;
  *domain = nullptr;
  ComPtr<IGPCodedValueDomain> codes;
  HRESULT hr = quor::host::CreateByClass(quor::host::CLSID_GPCodedValueDomain, &codes);
  if (FAILED(hr)) return hr;
  std::wstring candidate;
  std::wstring path;
  // A data element gives its catalog path; any other value is taken by its text.
  if (auto de = As<IDataElement>(raster)) {
    BString p;
    de->get_CatalogPath(p.put());
    path = p.c_str();
  } else {
    path = quor::host::ValueText(raster).c_str();
  }
  auto utf8 = quor::WideToUtf8(path);
  ComPtr<IRasterDataset> ds;
  ComPtr<ITable> table;
  ComPtr<IFeatureClass> features;  // rasterized by the run, its fields with it
  // The path is tried as a raster first and as a feature class only when that fails, so at most
  // one of table and features supplies the fields.
  if (utf8 && SUCCEEDED(quor::data::OpenRasterDataset(*utf8, false, ds.put())))
    GEOUTIL_GetRasterTableAndWorkspace(ds.get(), table.put(), nullptr);
  else if (utf8 && FAILED(quor::data::OpenFeatureClass(*utf8, features.put())))
    features = nullptr;
  ComPtr<IFields> fields;
  if (table) table->get_Fields(fields.put());
  if (features) features->get_Fields(fields.put());
  LONG count = 0;
  if (fields) fields->get_FieldCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> f;
    if (FAILED(fields->get_Field(i, f.put())) || !IsWeightedSumField(f.get())) continue;
    BString name;
    f->get_Name(name.put());
    // The default is the field at index 0 if it is numeric, and a field named Value replaces it
    // wherever it stands. Numeric fields Depth, Value and Count give Value; Depth and Count give
    // Depth. A text field followed by Count gives no candidate, and VALUE is used.
    if (i == 0) candidate = name.c_str();
    if (EqualsNoCase(name.c_str(), L"Value")) candidate = name.c_str();
    codes->AddStringCode(name.get(), name.get());
  }
  // A name already given is kept even when the list lacks it; ValidateWeightedSumTable judges it
  // against the domain.
  if (fieldText->empty()) *fieldText = candidate.empty() ? std::wstring(L"VALUE") : candidate;
  *domain = As<IGPDomain>(codes.get()).Detach();
  if (!*domain) return E_NOINTERFACE;
  return ds || features ? S_OK : S_FALSE;
}

// Checks the sum table and completes it on the way: a blank field gets the raster's default, a
// blank weight becomes 1.0, and both are written back to the table. In each row, column 0 is the
// raster, 1 the field and 2 the weight.
HRESULT GPWeightedSum::ValidateWeightedSumTable(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  auto table = As<IGPWeightedSumTable>(value.get());
  if (!table) return ReportBadParameterType(index, value.get(), messages);
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (FAILED(value->IsEmpty(&empty)) || empty == VARIANT_TRUE) return ReportEmptyParameter(index, messages);
  HRESULT hr = CheckParameterType(index, value.get(), messages);
  if (hr != S_OK) return hr;
  LONG rows = 0;
  table->get_RowCount(&rows);
  ComPtr<IGPCompositeDomain> fieldDomains;
  hr = quor::host::CreateByClass(quor::host::CLSID_GPCompositeDomain, &fieldDomains);
  if (FAILED(hr)) return hr;
  // A row's field or weight that cannot be used is the parameter's error
  // here, not a failure of the run.
  String problem;
  int32_t problemCode = 0;
  // All rows are visited even after a problem is found, so that later rows still get their
  // defaults and add their field lists.
  for (LONG r = 0; r < rows; ++r) {
    ComPtr<IGPValue> raster, field, weight;
    table->GetValue(r, 0, raster.put());
    table->GetValue(r, 1, field.put());
    table->GetValue(r, 2, weight.put());
    std::wstring fieldText = field ? quor::host::ValueText(field.get()).c_str() : L"";
    ComPtr<IGPDomain> domain;
    // fieldText goes in as the row's own text and comes back filled if it was blank. S_FALSE
    // counts as not opened.
    const bool opens = BuildFieldDomain(raster.get(), &fieldText, domain.put()) == S_OK;
    if (field) {
      field->SetAsText(BString(fieldText.c_str()));
      table->SetValue(r, 1, field.get());
    }
    if (domain) fieldDomains->AddDomain(domain.get());
    VARIANT_BOOL noWeight = VARIANT_FALSE;
    if (weight && SUCCEEDED(weight->IsEmpty(&noWeight)) && noWeight == VARIANT_TRUE) {
      weight->SetAsText(BString(L"1.0"));
      table->SetValue(r, 2, weight.get());
    }
    // Only the first problem is reported. The test stands after the write-backs, so a later row is
    // completed but no longer judged.
    if (!problem.IsEmpty()) continue;
    const std::wstring rasterText = quor::host::ValueText(raster.get()).c_str();
    if (!opens) {
      problemCode = 0;
      problem = (L"The input raster " + rasterText + L" cannot be opened.").c_str();
      continue;
    }
    ComPtr<IGPMessage> verdict;
    // "VALUE" is the cell value itself, whether or not the raster has a table.
    if (!EqualsNoCase(fieldText, L"VALUE") && (!domain || domain->MemberOf(field.get(), verdict.put()) != S_OK)) {
      problemCode = 10396;
      problem = quor::host::HostMessage(10396, {fieldText, L"the numeric fields of " + rasterText}).c_str();
      continue;
    }
    double w = 0;
    // A weight can be read as a number and still be infinite or NaN, which would spread into the
    // sums of the cells it multiplies.
    if (weight && (!WeightedCellNumber(weight.get(), &w) || !std::isfinite(w))) {
      problemCode = 892;
      problem = (L"The weight " + std::wstring(quor::host::ValueText(weight.get()).c_str()) + L" of " + rasterText +
                 L" is not a finite number.")
                    .c_str();
    }
  }
  // The parameter's domain: rasters, the fields each row may name, and any
  // weight.
  ComPtr<IGPCompositeDomain> columns;
  // The domain is set before a problem is returned, so that a table with a bad row still carries
  // the lists of fields to choose from.
  if (SUCCEEDED(quor::host::CreateByClass(quor::host::CLSID_GPCompositeDomain, &columns))) {
    columns->AddDomain(SumRasterDomain().get());
    columns->AddDomain(As<IGPDomain>(fieldDomains.get()).get());
    ComPtr<IUnknown> element;
    if (SUCCEEDED(values->get_Element(index, element.put())))
      if (auto edit = element.As<IGPParameterEdit>()) edit->put_Domain(As<IGPDomain>(columns.get()).get());
  }
  if (!problem.IsEmpty()) {
    // The label text is used if the record has one, otherwise the parameter's name.
    const wchar_t* label = records_[index].labelText ? records_[index].labelText : records_[index].name;
    return AddError(E_FAIL, problemCode, (std::wstring(label) + L": " + problem.c_str()).c_str(), messages);
  }
  return S_OK;
}

HRESULT GPWeightedSum::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (index != 0) return S_FALSE;
  if (!values || !messages) return E_POINTER;
  HRESULT hr = ValidateWeightedSumTable(0, values, messages);
  if (FAILED(hr)) return hr;
  if (collecting() && collectedValues()) {
    // The validation keeps the unpacked value to itself, so it is unpacked once more for the
    // collection, after the table was completed.
    ComPtr<IGPValue> value;
    UnpackGPValue(values, 0, nullptr, value.put());
    collectedValues()->Add(As<IUnknown>(value.get()).get());
  }
  AddGoodErrorCode(messages);
  return S_OK;
}

HRESULT GPWeightedSum::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                               IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGPValue> value;
  UnpackGPValue(values, 0, nullptr, value.put());
  auto table = As<IGPWeightedSumTable>(value.get());
  // The unpack result is not tested; a value that is missing or of another type shows up as a null
  // table.
  if (!table) return FinishExecute(E_FAIL);
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  GPZUFunc::QualifyOutputPath(output.get(), env);
  hr = PrepareExecute(nullptr);
  if (FAILED(hr)) return FinishExecute(hr);
  const int32_t workers = Workers(*this);

  ComPtr<IRasterDataset> created;
  // Preparing is not called here as it is for the overlay, so the first progress shown is the
  // block count.
  RunProgress progress(cancelTracker());
  try {
    WeightedSumInputs in;
    PrepareWeightedSumInputs(table.get(), RunAnalysisEnvironment(), &in);
    // The sum is asked for as float whatever the inputs' types, because its writer stores nothing
    // but PT_FLOAT blocks. The null in the settings keeps the preparation of the mask silent.
    hr = ReduceIntoOutput<PBWSTask>(
        output.get(), in,
        {env, nullptr, &progress, PT_FLOAT, WeightedSumNoData(), PT_LONG, 1, workers, [this] { return Cancelled(); }},
        [&](PBWSTask& t, uint32_t i, uint32_t n, rstPixelType type, const Variant& nd) {
          // There is no exclusion value to pass: in a sum only validity decides whether a cell
          // takes part.
          t.Init(i, n, nd, type, in.weights, in.filters);
        },
        &created);
  } catch (const WeightedFailure& f) {
    hr = f.hr;
  } catch (...) {
    hr = E_FAIL;
  }
  return Conclude(*this, hr, created, output.get());
}
