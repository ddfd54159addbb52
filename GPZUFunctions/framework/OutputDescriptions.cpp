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
#include "platform/toolwright/function_base.h"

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

void GPZUFuncBase::UpdateOutputAsInputValue(IArray* values, int32_t index, int32_t input) {
  if (!values || index == input) return;
  ComPtr<IUnknown> e;
  if (FAILED(values->get_Element(index, e.put())) || !e) return;
  auto p = As<IGPParameter>(e.get());
  if (!p) return;
  ComPtr<IGPValue> in;
  VARIANT_BOOL given = VARIANT_FALSE;
  if (FAILED(UnpackGPValue(values, input, &given, in.put()))) return;
  // The output's own data type names the copy, so a layer input gives a
  // dataset output of the same path.
  ComPtr<IGPDataType> type;
  p->get_DataType(type.put());
  if (!type) return;
  // An input its data type cannot take leaves the output as it is.
  auto copy = quor::host::MakeValue(type.get(), given != VARIANT_FALSE ? quor::host::ValueText(in.get()).c_str() : L"");
  if (copy) GPFunctionBase::PackGPValue(copy.get(), values, index);
}

HRESULT GPZUFuncBase::GetOutputField(int32_t index, IArray* values, IUnknown** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  if (!values) return S_OK;
  ComPtr<IUnknown> element;
  if (FAILED(values->get_Element(index, element.put())) || !element) return S_OK;
  ComPtr<IGPValue> v;
  if (FAILED(GetGPValue(element.get(), v.put())) || !v) v = As<IGPValue>(element.get());
  if (auto f = As<IField>(v ? static_cast<IUnknown*>(v.get()) : element.get())) {
    int32_t type = -1;
    f->get_Type(&type);
    if (type == 4) *field = As<IUnknown>(f.get()).Detach();
    return S_OK;
  }
  if (index < 0 || index >= recordCount_ || records_[index].labelId != 3021 || !v) return S_OK;
  if (quor::host::ValueKind(v.get()) != quorGPValueBoolean || !quor::host::ValueVariant(v.get()).AsBool(false))
    return S_OK;
  ComPtr<IField> link;
  HRESULT hr = quor::data::CreateField("LINK", 1, link.put());
  if (SUCCEEDED(hr) && link) *field = As<IUnknown>(link.get()).Detach();
  return hr;
}
