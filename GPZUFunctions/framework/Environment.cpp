// The cell size and mask settings of a validation, and the default extent
// of the raster-creating tools.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"

using quor::ComPtr;
using quor::host::As;

namespace {

// The settings copied into the analysis environment, in this order.
constexpr const wchar_t* kEnvironmentSettings[] = {L"cellSize", L"mask"};

// The flag starts as true, so a null value and a failing call both count as empty.
bool IsEmpty(IGPValue* v) {
  VARIANT_BOOL empty = VARIANT_TRUE;
  return !v || FAILED(v->IsEmpty(&empty)) || empty != VARIANT_FALSE;
}

}  // namespace

// The base class validates first and its result stands unless a setting's data type refuses the
// value, which turns it into E_FAIL. One refused setting does not stop the other from being
// applied.
HRESULT GPZUFuncBase::ValidateEnvironment(IGPEnvironmentManager* env, IGPMessages* messages, String* workspace) {
  HRESULT result = GPRasterFuncBase::ValidateEnvironment(env, messages, workspace);
  if (!env) return result;
  int32_t count = 0;
  env->get_Count(&count);
  // The settings form the outer loop, so the cell size is applied before the mask whatever order
  // the manager lists them in.
  for (int32_t which = 0; which < 2; ++which) {
    for (int32_t k = 0; k < count; ++k) {
      ComPtr<IGPEnvironment> e;
      if (FAILED(env->GetEnvironment(k, e.put())) || !e) continue;
      BString name;
      e->get_Name(name.put());
      if (name.CompareNoCase(kEnvironmentSettings[which]) != 0) continue;
      ComPtr<IGPValue> raw, v;
      e->get_Value(raw.put());
      GetGPValue(raw.get(), v.put());
      if (!v) continue;
      if (IsEmpty(v.get())) {
        // With a null environment no value is unpacked and the call returns at once, so an empty
        // setting leaves the analysis environment unchanged.
        ApplyEnvironmentSetting(which, nullptr);
        AddGoodErrorCode(messages);
        continue;
      }
      // The setting's data type stands for its domain here.
      ComPtr<IGPDataType> domain;
      e->get_DataType(domain.put());
      ComPtr<IGPMessage> why;
      // Compared with S_OK rather than tested with FAILED, so an S_FALSE answer is a refusal as
      // well.
      if (domain && domain->ValidateValue(v.get(), why.put()) != S_OK) {
        ReportBadEnvDomain(name.c_str(), messages);
        result = E_FAIL;
        continue;
      }
      ApplyEnvironmentSetting(which, e.get());
      AddGoodErrorCode(messages);
    }
  }
  return result;
}

// The number is the position in kEnvironmentSettings: 0 is the cell size, anything else is handled
// as the mask. The two must stay in step.
HRESULT GPZUFuncBase::ApplyEnvironmentSetting(int32_t which, IGPEnvironment* env) {
  ComPtr<IGPValue> v;
  if (env) {
    ComPtr<IGPValue> raw;
    env->get_Value(raw.put());
    GetGPValue(raw.get(), v.put());
  }
  if (!v || !analysisEnvironment_) return S_OK;
  auto element = As<IDataElement>(v.get());
  if (which == 0) {
    LONG kind = quorRasterEnvValue;
    double size = 0.0;
    auto cell = As<IGPLinearUnitValue>(v.get());
    // A plain linear unit gives the size directly. A data element has its raster's cell size read
    // instead, and is also added to environmentDatasets_.
    if (cell && !element) {
      cell->get_Value(&size);
    } else if (element) {
      GPZUFunc::RasterCellSize(element.get(), &size);
      environmentDatasets_->Add(element.get());
    } else {
      return S_OK;
    }
    Variant c(size);
    analysisEnvironment_->SetCellSize(kind, &c);
  } else {
    if (!element) return S_OK;
    // A geodataset is set as the mask itself; other elements go through the private interface and
    // are added to environmentDatasets_.
    if (auto geo = As<IGeoDataset>(element.get())) {
      analysisEnvironment_->putref_Mask(geo.get());
    } else {
      if (auto p = As<IRasterAnalysisPrivate>(analysisEnvironment_.get())) p->putref_MaskValue(element.get());
      environmentDatasets_->Add(v.get());
    }
  }
  return S_OK;
}

// A result of 0.0 means that there is no snap raster or no size was read; UpdateExtent then falls
// back to 1.
double GPZUFuncBase::GetSnapCellSize() {
  String snap = GPFunctionBase::GetOutputSnapRaster(environment());
  if (snap.IsEmpty()) return 0.0;
  auto value = quor::host::MakeValue(quor::host::MakeDataType(quor::host::CLSID_GPRasterLayerType).get(), snap.c_str());
  double size = 0.0;
  GPZUFunc::RasterCellSize(value.get(), &size);
  return size;
}

HRESULT GPZUFuncBase::UpdateExtent(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  // The tool base has set the extent only when it answers S_OK and the
  // value is no longer empty; its plain S_OK says nothing.
  if (GPRasterFuncBase::UpdateExtent(index, values) == S_OK) {
    UnpackGPValueForUpdate(values, index, v.put());
    if (!IsEmpty(v.get())) return S_OK;
  }
  // Releases the value of the first attempt before the pointer is filled again.
  v = nullptr;
  if (!UnpackGPValueForUpdate(values, index, v.put())) return S_OK;
  if (index < 0 || index >= recordCount_ || records_[index].type != 1 || records_[index].labelId != 3219) return S_OK;
  double cell = 0.0;
  LONG kind = 0;
  if (outputEnvironment_) outputEnvironment_->GetCellSize(&kind, &cell);
  // Written as a negated comparison so that NaN falls through like 0. The order is output
  // environment, snap raster, then 1.
  if (!(cell > 0.0)) cell = GetSnapCellSize();
  if (!(cell > 0.0)) cell = 1.0;
  // The default is 250 cells on each side from the origin: a cell of 30 gives 0 to 7500 on both
  // axes, and the last fallback gives 0 to 250.
  WKSEnvelope e{0.0, 0.0, 250.0 * cell, 250.0 * cell};
  auto envelope = As<IGPEnvelopeValue>(v.get());
  if (!envelope) {
    auto created = quor::host::MakeValue(quor::host::MakeDataType(GPZUFunc::CLSID_ExtentType).get(), L"");
    envelope = As<IGPEnvelopeValue>(created.get());
    if (!envelope) return E_FAIL;
    // v must become the created value, because v is what gets packed while the extent is written
    // through envelope.
    v = created;
  }
  envelope->SetEnvelope(e);
  GPFunctionBase::PackGPValue(v.get(), values, index);
  if (!outputEnvironment_) return S_OK;
  Variant extent(static_cast<IUnknown*>(envelope.get()));
  Variant missing;
  // A VT_ERROR variant with this code is the COM automation way of leaving out an optional
  // argument.
  missing.vt = VT_ERROR;
  missing.scode = static_cast<SCODE>(0x80020004);
  return outputEnvironment_->SetExtent(quorRasterEnvValue, &extent, &missing);
}
