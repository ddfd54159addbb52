/*
 * Runs the part that the catalogue's thin tools share, driven by one CatalogueRow per tool. The
 * constructor registers the row with the tool base, and Execute takes a call through the created
 * check, startup and validation into the derived class's Run. Run uses the readers here to turn
 * parameter indexes into datasets, paths and flags, and hands its result to Connect. The two free
 * functions set input domains on the records by index, so the records must be in place first.
 */
#include "GPZUFunctions/catalogue/CatalogueTool.h"

#include "GPZUFunctions/framework/FieldAccess.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/win/sysinfo.h"

using quor::ComPtr;
using quor::host::As;

// The row is kept by reference, not copied, so it must outlive the tool; a constexpr row at
// namespace scope does.
GPZUCatalogueTool::GPZUCatalogueTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer)
    : GPZUFuncBase(outer), row_(row) {
  // The operators are host classes of the raster library; keep it linked.
  quor::raster::RegisterCatalogueOpClasses();
  Create(BString(row.toolName), kGPZUToolGuid, row.createCode, nullptr);
  GPZUFuncBase::SetParamRecords(row.recordCount, row.records);
}

GPZUCatalogueTool::~GPZUCatalogueTool() = default;

HRESULT GPZUCatalogueTool::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = row_.clsid;
  return S_OK;
}

HRESULT GPZUCatalogueTool::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                   IGPMessages* messages) {
  if (!values) return FinishExecute(E_POINTER);
  // Converter needs helper() and Library needs serviceObject() to be non-null; None passes without
  // a test. A tool whose object is absent ends with E_FAIL before the dialog starts.
  const bool created = row_.check == GPZUFunc::CreatedCheck::Converter ? helper() != nullptr
                       : row_.check == GPZUFunc::CreatedCheck::Library  ? serviceObject() != nullptr
                                                                        : true;
  if (!created) return FinishExecute(E_FAIL);
  HRESULT hr = DialogStartup(tracker, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  return FinishExecute(Run());
}

HRESULT GPZUCatalogueTool::Connect(HRESULT method, ComPtr<IGeoDataset>& result, IDataElement* output) {
  // A failed method's code goes back unchanged and the output stays unconnected.
  if (FAILED(method)) return method;
  // The connection takes over the result's reference.
  return ConnectOutRasterToDERasterDataset(ComPtr<IUnknown>(result.get()).Detach(), output);
}

int32_t GPZUCatalogueTool::ThreadCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  int32_t threads = static_cast<int32_t>(info.dwNumberOfProcessors);
  ApplyPPF(threads);
  return threads;
}

ComPtr<IGeoDataset> GPZUCatalogueTool::InputRaster(int32_t index, HRESULT* hr) {
  ComPtr<IUnknown> input;
  HRESULT r = GetGeoDataset(index, input.put());
  // A caller may pass null for hr and then learns nothing of the failure code.
  if (hr) *hr = r;
  return As<IGeoDataset>(input.get());
}

ComPtr<IGeoDataset> GPZUCatalogueTool::InputData(int32_t index, int32_t fieldIndex, HRESULT* hr) {
  ComPtr<IUnknown> input;
  HRESULT r = GetGeoDatasetAndField2(index, fieldIndex, input.put());
  if (hr) *hr = r;
  return As<IGeoDataset>(input.get());
}

ComPtr<IGeoDataset> GPZUCatalogueTool::GetGeoDatasetAndField(int32_t index, int32_t fieldIndex, HRESULT* hr) {
  ComPtr<IUnknown> value;
  GetParamValueUnknown(index, value.put());
  const std::wstring path = GPZUFunc::PathOf(As<IGPValue>(value.get()).get());
  // An empty path gives E_INVALIDARG without an attempt to open it. Here hr must not be null,
  // unlike in InputRaster and InputData.
  auto utf8 = quor::WideToUtf8(path);
  ComPtr<IFeatureClass> fc;
  *hr = utf8 && !utf8->empty() ? quor::data::OpenFeatureClass(*utf8, fc.put()) : E_INVALIDARG;
  if (FAILED(*hr)) return nullptr;
  BString field;
  GetBSTR(fieldIndex, field.put());
  ComPtr<IFeatureClassDescriptor> descriptor;
  *hr = GEOUTIL_MakeFeatureDescriptor(fc.get(), nullptr, field.get(), 0, descriptor.put());
  if (FAILED(*hr)) return nullptr;
  return As<IGeoDataset>(descriptor.get());
}

ComPtr<IDataElement> GPZUCatalogueTool::OutputElement(int32_t index) {
  ComPtr<IDataElement> output;
  GetDERasterDataset(index, output.put());
  return output;
}

ComPtr<IDataElement> GPZUCatalogueTool::WantedOutput(int32_t index) {
  auto e = OutputElement(index);
  BString path;
  if (e) e->get_CatalogPath(path.put());
  return path.view().empty() ? nullptr : e;
}

std::wstring GPZUCatalogueTool::PathParam(int32_t index) {
  ComPtr<IUnknown> value;
  GetParamValueUnknown(index, value.put());
  return GPZUFunc::PathOf(As<IGPValue>(value.get()).get());
}

VARIANT_BOOL GPZUCatalogueTool::BoolOr(int32_t index, VARIANT_BOOL fallback) {
  VARIANT_BOOL b = fallback;
  // The fallback is put back after a failed read, in case b was written before the failure.
  if (FAILED(GetBool(index, &b))) b = fallback;
  return b;
}

int32_t GPZUCatalogueTool::StatisticCode(int32_t index) {
  // Code 3 is the result whenever the read leaves the value untouched, because its return code is
  // dropped.
  int32_t code = 3;
  GetStatisticsTypeParam(index, &code);
  return code;
}

ComPtr<IUnknown> GPZUCatalogueTool::NeighborhoodObject(int32_t index) {
  ComPtr<IUnknown> n;
  GetNeighborhoodParam(index, n.put());
  return n;
}

void GPZUFunc::RasterOrFeatureDomains(GPZUCatalogueTool& tool, std::initializer_list<int> indexes) {
  for (int i : indexes)
    if (i < tool.recordCount()) tool.SetGeoDataDomain(&tool.records()[i], VARIANT_TRUE, VARIANT_TRUE);
}

void GPZUFunc::RasterOnlyDomains(GPZUCatalogueTool& tool, std::initializer_list<int> indexes, VARIANT_BOOL first) {
  for (int i : indexes) {
    // The loop ends at the first index past the table, whereas RasterOrFeatureDomains skips such
    // an index and goes on. With six records, the list 0, 7, 1 sets only record 0.
    if (i >= tool.recordCount()) return;
    tool.SetRasterDomain(&tool.records()[i], first, VARIANT_FALSE);
    GPZUFunc::AdmitRasterOrConstant(&tool.records()[i], false);
  }
}
