// Before a run: whether an output raster will hold integers, from the
// inputs' cell types and the parameters its description lists.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/framework/UpdateRules.h"

#include "platform/host/data/pixel_type.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>

using quor::ComPtr;
using quor::host::As;

namespace {

String KeywordText(IGPValue* v) {
  if (quor::host::ValueKind(v) != quorGPValueString) return String();
  return quor::host::ValueText(v);
}

}  // namespace

HRESULT GPZUFuncBase::CombinedInputsInteger(IArray* values, int32_t index, VARIANT_BOOL* integer) {
  *integer = VARIANT_FALSE;
  ComPtr<IGPValue> v;
  if (FAILED(UnpackGPValue(values, index, nullptr, v.put())) || !v) return S_FALSE;
  ComPtr<IUnknown> raster;
  if (FAILED(GPZUFunc::RasterOfDataElement(v.get(), raster.put())) || !raster) return S_FALSE;
  auto props = As<IRasterProps>(raster.get());
  rstPixelType type{};
  if (!props || FAILED(props->get_PixelType(&type))) return S_FALSE;
  *integer = quor::data::IsIntegerPixelType(type) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT GPZUFuncBase::IsOutputInteger(void* extraPtr, IArray* values, VARIANT_BOOL* answer) {
  if (!answer) return E_POINTER;
  *answer = VARIANT_FALSE;
  auto* extra = static_cast<GPZUFunc::OutputParamExtra*>(extraPtr);
  if (!extra) return E_POINTER;
  HRESULT r = S_OK;
  VARIANT_BOOL combined = VARIANT_FALSE;
  if (extra->kind != 1 && extra->kind != 2) r = CombinedInputsInteger(values, extra->inputNumber - 1, &combined);
  switch (extra->kind) {
    case 1: *answer = VARIANT_TRUE; return S_OK;
    case 2: return S_OK;
    case 4: *answer = combined; return r;
    case 0: break;
    default: *answer = VARIANT_TRUE; return S_OK;
  }
  if (extra->inputNumber > 0 || extra->listWorking <= 0.0) {
    *answer = combined;
    return r;
  }
  if (combined == VARIANT_FALSE) return S_OK;
  const bool focal = extra->toolName.CompareNoCase(L"FocalStatistics") == 0;
  extra->listWorking = extra->list;
  int32_t count = 0;
  if (values) values->get_Count(&count);
  for (int32_t j : GPZUFunc::ListedParameterIndexes(extra->list)) {
    if (j >= count || j >= recordCount_) continue;
    ComPtr<IGPValue> v;
    if (FAILED(UnpackGPValue(values, j, nullptr, v.put())) || !v) continue;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (FAILED(v->IsEmpty(&empty)) || empty != VARIANT_FALSE) continue;
    if (auto f = As<IField>(v.get())) {
      int32_t type = 0;
      f->get_Type(&type);
      if (type != 0 && type != 1) return S_OK;  // not an integer field
      continue;
    }
    switch (records_[j].labelId) {
      case 3303:
      case 3261:
      case 3022: {
        int32_t c = 0;
        if (helper_ && SUCCEEDED(helper_->StatisticsType(BString(KeywordText(v.get())), VARIANT_TRUE, &c)))
          if (c == 3 || c == 8 || (c == 9 && focal)) return S_OK;
        break;
      }
      case 3046:
      case 3047:
        if (KeywordText(v.get()).CompareNoCase(L"FLOAT") == 0) return S_OK;
        break;
      case 3342:
        if (quor::host::ValueKind(v.get()) == quorGPValueDouble) {
          double z = quor::host::ValueVariant(v.get()).AsDouble();
          if (z != std::trunc(z)) return S_OK;
        }
        break;
      case 3172:
        if (quor::host::ValueKind(v.get()) == quorGPValueLong && quor::host::ValueVariant(v.get()).AsInt32(0) <= 1)
          return S_OK;
        break;
      case 3064:
        if (KeywordText(v.get()).CompareNoCase(L"LOW") == 0) return S_OK;
        break;
      default:
        if (!focal) {
          if (auto shape = As<IGPNeighborhoodShape>(v.get())) {
            int32_t kind = 0;
            if (SUCCEEDED(shape->get_Kind(&kind)) && kind >= 5 && kind <= 8) return S_OK;
          }
        }
        break;
    }
  }
  *answer = VARIANT_TRUE;
  return S_OK;
}
