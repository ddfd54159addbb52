/*
 * Runs the visibility tool and checks its nine observer settings, each of which may be a number,
 * the name of an observer field, or empty. During validation ValidateSpecial sends indexes 9 to 17
 * to ValidateObserverFields, which offers the observers' fields as choices, fills in a
 * conventional field where it can, and reports at most one problem per setting. Run passes the
 * settings on as variants without interpreting them, connects the rasters the operator returns and
 * refreshes a layer already showing the output. The indexes 9 to 17 tie together the parameter
 * table, kConventionalFields and the checks, so all three must keep the same order.
 */
#include "GPZUFunctions/catalogue/surface/VisibilityTool.h"

#include "GPZUFunctions/catalogue/surface/ObserverText.h"
#include "GPZUFunctions/catalogue/surface/ViewshedTools.h"
#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/toolwright/constants.h"

#include <cmath>
#include <cwctype>
#include <filesystem>
#include <vector>

using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::Named;
using GPZUFunc::Placed;
using GPZUFunc::WithDefault;

constexpr uint32_t kObserverCategory = 3015;

// An observer setting: a keyword string whose choices are the observers'
// fields, grouped under the observer parameters.
constexpr ParamRecord ObserverRecord(const wchar_t* name, uint32_t label, double position) {
  // The mask 0x2 marks the dependency on record 1, the observers, whose fields supply the choices.
  ParamRecord r = Placed(GPZUFunc::KeywordRecord(name, label, nullptr), position, 0x2);
  r.categoryId = kObserverCategory;
  return r;
}

// The order fixes the indexes used in Run and in validation: 0 to 8 are the general parameters and
// 9 to 17 the observer settings. Read as one bit per record index, the mask 0x83 of the
// refractivity names records 0, 1 and 7, and 7 is the curvature correction here, not 4 as in the
// sight tools' table.
const ParamRecord kVisibilityRecords[] = {
    Placed(GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129), 1.0),
    Placed(GPZUFunc::RasterOrConstantRecord(L"in_observer_features", 3112), 2.0),
    Placed(GPZUFunc::OutRasterRecord(0.0), 3.1),
    Placed(Named(GPZUFunc::OutRasterRecord(0.0), L"out_agl_raster", 3233, 1), 4.2),
    Placed(GPZUFunc::KeywordRecord(L"analysis_type", 3016, &kDefaultValues[GPZUFunc::dvFrequency]), 5.0, 0x2),
    Placed(GPZUFunc::BooleanRecord(L"nonvisible_cell_value", 3017, &kDefaultValues[GPZUFunc::dvFalse]), 6.0),
    GPZUFunc::ZFactorRecord(7.0),
    Placed(GPZUFunc::BooleanRecord(L"curvature_correction", 3045, &kDefaultValues[GPZUFunc::dvFalse]), 8.0, 0x3),
    Placed(WithDefault(GPZUFunc::DoubleRecord(L"refractivity_coefficient", 3280, 1, true),
                       &kDefaultValues[GPZUFunc::dvDouble0_13]),
           9.0, 0x83),
    ObserverRecord(L"surface_offset", 3018, 10.0),
    ObserverRecord(L"observer_elevation", 3019, 11.0),
    ObserverRecord(L"observer_offset", 3024, 12.0),
    ObserverRecord(L"inner_radius", 3025, 13.0),
    ObserverRecord(L"outer_radius", 3027, 14.0),
    ObserverRecord(L"horizontal_start_angle", 3036, 15.0),
    ObserverRecord(L"horizontal_end_angle", 3041, 16.0),
    ObserverRecord(L"vertical_upper_angle", 3054, 17.0),
    ObserverRecord(L"vertical_lower_angle", 3055, 18.0),
};

GPZU_CATALOGUE_ROW(Visibility, "{69EAC216-6D43-412B-9A3D-A4F103269408}", 1, kVisibilityRecords, None);

// The field each observer setting takes when left empty, from index 9 on.
constexpr const wchar_t* kConventionalFields[] = {L"OFFSETB",  L"SPOT",     L"OFFSETA", L"RADIUS1", L"RADIUS2",
                                                  L"AZIMUTH1", L"AZIMUTH2", L"VERT1",   L"VERT2"};

// The lengths are compared first, which also keeps std::equal from reading past the end of b.
bool SameWord(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

}  // namespace

// Only "OBSERVERS", in any letter case, selects 2; all other text, the empty string included,
// counts as frequency and gives 1. Curvature adds 2, so "observers" with curvature gives 4.
int32_t GPZUFunc::VisibilityTypeOf(std::wstring_view analysisType, bool curvature) {
  // Any analysis type keeps the curvature correction asked for, not only
  // the two spelled out.
  return (SameWord(analysisType, L"OBSERVERS") ? 2 : 1) + (curvature ? 2 : 0);
}

GPZUVisibility::GPZUVisibility(IUnknown* outer) : GPZUSurfaceTool(kVisibilityRow, outer) {
  if (recordCount() != 18) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  SetPointLineFeatureDomain(&records()[1]);
}

HRESULT GPZUVisibility::Run() {
  HRESULT hr = S_OK;
  auto surface = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> observers;
  hr = GPZUFunc::ObserversInput(*this, 1, observers.put());
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  auto aboveGround = OptionalOutput(3);
  BString analysisType;
  GetBSTR(4, analysisType.put());
  const VARIANT_BOOL noData = BoolOr(5, VARIANT_FALSE);
  Variant zFactor, refractivity;
  GetVariant(6, &zFactor);
  const VARIANT_BOOL curvature = BoolOr(7, VARIANT_FALSE);
  GetVariant(8, &refractivity);
  Variant settings[9];
  // settings[i] holds record 9 + i, so settings[0] is the surface offset and settings[8] the
  // vertical lower angle. The operator call below passes them in that same order.
  for (int i = 0; i < 9; ++i) GetVariant(9 + i, &settings[i]);

  hr = GPZUFunc::CheckObservers(*this, surface.get(), observers.get(), curvature == VARIANT_TRUE);
  if (FAILED(hr)) return hr;

  ComPtr<ISurfaceOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterSurfaceOp, &op);
  if (FAILED(hr)) return hr;
  // The nine settings need the Visibility method of ISurfaceOp2. Output names and preparation
  // still go through op, which is the same object under its other interface.
  auto op2 = As<ISurfaceOp2>(op.get());
  if (!op2) return E_NOINTERFACE;
  SendOutputNamesToOp(op.get(), output.get(), aboveGround.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  const int32_t type = GPZUFunc::VisibilityTypeOf(analysisType.view(), curvature == VARIANT_TRUE);
  rendererKind = type;
  rendererFlag = noData == VARIANT_TRUE ? 1 : 0;
  ComPtr<IGeoDataset> visible, level;
  // Unlike the sight tools' operator call, this one returns two separate rasters, so no bands are
  // picked apart; the above ground level comes before the visibility raster in the argument list.
  hr = op2->Visibility(surface.get(), As<IGeoDataset>(observers.get()).get(), type, noData, &zFactor, &refractivity,
                       &settings[0], &settings[1], &settings[2], &settings[3], &settings[4], &settings[5],
                       &settings[6], &settings[7], &settings[8], level.put(), visible.put());
  if (FAILED(hr)) return hr;
  hr = Connect(S_OK, visible, output.get());
  if (FAILED(hr)) return hr;
  RefreshShownOutput(output.get());
  // The level is connected only if the operator returned one and the parameter named a path;
  // otherwise the success of the first Connect is the result.
  if (level && aboveGround) return Connect(S_OK, level, aboveGround.get());
  return hr;
}

// The output is already connected when this runs, so it returns nothing and gives up quietly at
// the first thing it cannot find.
void GPZUVisibility::RefreshShownOutput(IDataElement* output) {
  IGPUtilities* gp = utilities();
  if (!output || !gp) return;
  BString path;
  output->get_CatalogPath(path.put());
  // The layer is looked up by the last part of the path, so an output at "C:\work\vis.tif" is
  // sought as "vis.tif".
  const std::wstring file = quor::WideOfPath(quor::PathOfWide(path.view()).filename());
  ComPtr<IUnknown> layer;
  if (gp->FindLayer(BString(file.c_str()), layer.put()) != S_OK || !layer) return;
  ComPtr<IUnknown> display;
  if (auto app = As<IGPApplicationAccess>(gp)) app->get_LayerDisplay(display.put());
  if (auto d = As<IGPLayerDisplay>(display.get())) d->RefreshLayer(layer.get());
}

namespace {

// The observers' numeric fields, and "Shape.Z" when their geometry has z
// values: what an observer setting may name.
std::vector<std::wstring> CandidateFields(const std::wstring& observers) {
  std::vector<std::wstring> names;
  auto path = quor::WideToUtf8(observers);
  ComPtr<IFeatureClass> fc;
  // Observers that cannot be opened as a feature class, such as a raster, give an empty list, not
  // an error.
  if (!path || path->empty() || FAILED(quor::data::OpenFeatureClass(*path, fc.put())) || !fc) return names;
  ComPtr<IFields> fields;
  fc->get_Fields(fields.put());
  LONG count = 0;
  if (fields) fields->get_FieldCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> f;
    fields->get_Field(i, f.put());
    if (!f) continue;
    // -1 lies outside the numeric range tested below, so a field whose type is not reported is
    // left out.
    int32_t type = -1;
    f->get_Type(&type);
    BString name;
    f->get_Name(name.put());
    // This relies on the numeric field types having consecutive values, from small integer up to
    // double.
    if (type >= quorFieldTypeSmallInteger && type <= quorFieldTypeDouble) names.emplace_back(name.view());
    if (type == quorFieldTypeGeometry) {
      ComPtr<IGeometryDef> def;
      f->get_GeometryDef(def.put());
      VARIANT_BOOL z = VARIANT_FALSE;
      if (def) def->get_HasZ(&z);
      if (z == VARIANT_TRUE) names.emplace_back(L"Shape.Z");
    }
  }
  return names;
}

std::wstring NumberText(double v) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"%g", v);
  return buffer;
}

}  // namespace

// A value that cannot be unpacked gives an empty string, so callers treat a missing setting and an
// empty one alike.
std::wstring GPZUVisibility::SettingText(IArray* values, int32_t index) {
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  return value ? std::wstring(quor::host::ValueText(value.get()).c_str()) : std::wstring();
}

// The record's own text wins, then the module text for its label id, and last the bare parameter
// name, so a message still names the parameter when no label text is found.
std::wstring GPZUVisibility::Label(int32_t index) const {
  const ParamRecord& r = records()[index];
  if (r.labelText && *r.labelText) return r.labelText;
  String label(gpzu::module::ModuleText(r.labelId));
  if (!label.IsEmpty()) return std::wstring(label.c_str());
  return r.name ? r.name : L"";
}

// A check is skipped when the setting's value is not open for update, or when the observers it
// depends on have no value yet.
bool GPZUVisibility::IsCheckSkipped(int32_t index, IArray* values) {
  if (!UnpackGPValueForUpdate(values, index, nullptr)) return true;
  // The observers, which every observer setting depends on.
  ComPtr<IGPValue> observers;
  return !GetSingleDependValue(index, values, observers.put()) || !observers;
}

HRESULT GPZUVisibility::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  // S_FALSE marks a parameter that has no special check here. For the others S_OK means only that
  // the check ran, since its findings go into messages.
  if (index < 9 || index > 17) return S_FALSE;
  ValidateObserverFields(index, values, messages);
  return S_OK;
}

HRESULT GPZUVisibility::ValidateObserverFields(int32_t index, IArray* values, IGPMessages* messages) {
  // This entry must be added before anything else: report replaces the last message in the list,
  // which has to be this setting's own. The early returns below leave it standing as the good
  // result.
  AddGoodErrorCode(messages);
  if (IsCheckSkipped(index, values)) return S_OK;
  // One message per setting, in the place of the good one just added.
  auto report = [&](int32_t type, int32_t code, std::initializer_list<std::wstring> args) {
    int32_t count = 0;
    messages->get_Count(&count);
    BString text(quor::host::HostMessage(code, args).c_str());
    // The entry just added is the last one, hence count - 1; adding another message between the
    // two steps would make this overwrite the wrong one.
    if (auto service = messageService()) service->ReplaceMessage(count - 1, type, code, text.get(), messages);
    return S_OK;
  };

  // The choices: the observers' numeric fields, and "Shape.Z" with z values.
  const auto fields = CandidateFields(SettingText(values, 1));
  ComPtr<IGPCodedValueDomain> candidates;
  quor::host::CreateByClass(quor::host::CLSID_GPCodedValueDomain, &candidates);
  // Each field name serves as both code and description, so what the user picks is the field name
  // itself.
  if (candidates)
    for (const std::wstring& f : fields) candidates->AddStringCode(BString(f.c_str()), BString(f.c_str()));
  ComPtr<IUnknown> element;
  values->get_Element(index, element.put());
  auto edit = As<IGPParameterEdit>(element.get());
  // The choices are attached before the text is examined, so the list follows the current
  // observers even when the present setting is then refused.
  if (edit && candidates) edit->put_Domain(As<IGPDomain>(candidates.get()).get());

  const std::wstring text = SettingText(values, index);
  if (text.empty()) {
    // An empty setting takes the field of its conventional name when the
    // observers have it.
    if (fields.empty() || !edit || !candidates) return S_OK;
    // The value is first set to an empty string, which remains if the observers lack the
    // conventional field.
    edit->put_Value(quor::host::MakeStringValue(L"").get());
    ComPtr<IGPValue> conventional;
    // Index 9 maps to the first conventional name, so the inner radius at index 12 looks for
    // "RADIUS1". Searching the domain rather than the field list yields a value object that can be
    // put straight into the parameter.
    if (candidates->FindName(BString(kConventionalFields[index - 9]), conventional.put()) == S_OK && conventional &&
        !quor::host::ValueText(conventional.get()).IsEmpty())
      edit->put_Value(conventional.get());
    return S_OK;
  }

  const std::string narrow = quor::WideToUtf8(text).value_or("");
  // The spelling is tested before strtod because strtod returns 0 for a field name such as "SPOT",
  // which would then pass as a number.
  if (GPZUFunc::IsNumberText(narrow)) {
    const double v = std::strtod(narrow.c_str(), nullptr);
    // Only the surface offset and the observer offset must not be negative; the observer elevation
    // at index 10 may be.
    if ((index == 9 || index == 11) && v < 0) return report(quorGPMessageTypeError, 10116, {Label(index)});
    const bool horizontal = index == 14 || index == 15, vertical = index == 16 || index == 17;
    // Horizontal angles run from 0 to 360 and vertical ones from -90 to 90, both ends allowed. For
    // the remaining settings these limits are set but not used.
    const double lo = horizontal ? 0 : -90, hi = horizontal ? 360 : 90;
    if ((horizontal || vertical) && (v < lo || v > hi))
      return report(quorGPMessageTypeError, 854, {NumberText(lo), NumberText(hi)});
    // Returns false when the partner is empty or names a field, because its value is then not
    // known here and the comparison has to be left out.
    auto partnerNumber = [&](int32_t partner, double* out) {
      const std::string other = quor::WideToUtf8(SettingText(values, partner)).value_or("");
      if (other.empty() || !GPZUFunc::IsNumberText(other)) return false;
      *out = std::strtod(other.c_str(), nullptr);
      return true;
    };
    double other = 0;
    // Signs are ignored and equality is refused: -500 against 1000 passes, 1000 against -1000 does
    // not. The test is made only while checking the inner radius, so the outer radius gets no
    // message of its own.
    if (index == 12 && partnerNumber(13, &other) && !(std::abs(v) < std::abs(other)))
      return report(quorGPMessageTypeError, 10433, {L"Absolute " + Label(12), L"Absolute " + Label(13)});
    if (horizontal || vertical) {
      // The pairs are 14 with 15 and 16 with 17, so an even index looks one up and an odd one
      // looks one down: 14 gives 15, and 17 gives 16.
      const int32_t partner = index % 2 == 0 ? index + 1 : index - 1;
      // The test is for exact equality, so a start and end of 90 are refused while 0 and 360 are
      // accepted as different. Since each partner looks at the other, both settings get the
      // message.
      if (partnerNumber(partner, &other) && other == v)
        return report(quorGPMessageTypeError, 733, {Label(index), Label(partner)});
    }
    return S_OK;
  }
  // Text that is not a number must name one of the candidate fields, in any letter case. With an
  // empty candidate list every name is refused.
  if (std::none_of(fields.begin(), fields.end(), [&](const std::wstring& f) { return SameWord(f, text); }))
    return report(quorGPMessageTypeError, 1000, {Label(index), text});
  for (int32_t other = 9; other <= 17; ++other) {
    if (other == index) continue;
    const std::wstring t = SettingText(values, other);
    // Only field names are compared; the same number in two settings is not remarked on.
    if (t.empty() || GPZUFunc::IsNumberText(quor::WideToUtf8(t).value_or(""))) continue;
    // One field used twice is a warning, not an error, and the first match ends the search because
    // a setting carries a single message.
    if (SameWord(t, text)) return report(quorGPMessageTypeWarning, 10432, {text});
  }
  return S_OK;
}
