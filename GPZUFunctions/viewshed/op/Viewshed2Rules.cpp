/*
 * Judges the viewshed tool's parameters, both while they are edited and when the tool runs. The
 * free functions decide on plain values and hand back a RuleResult; the GPZUViewshed2 methods
 * unpack the parameter array, call them and turn the results into messages. ValidateSpecial is the
 * hub that picks the check by parameter index. The state of collecting() tells a run from editing:
 * parameters are enabled or disabled and defaults are filled in only while editing, and some input
 * errors are reported only in a run. Negative results fail; 0 and 1 do not.
 */
#include "GPZUFunctions/viewshed/op/Viewshed2Rules.h"

#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/OutputPaths.h"
#include "GPZUFunctions/framework/ThreadPool.h"
#include "GPZUFunctions/framework/Units.h"
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/viewshed/op/ObserverParameters.h"
#include "GPZUFunctions/viewshed/op/RegionTable.h"
#include "GPZUFunctions/viewshed/op/RunEnvironment.h"
#include "GPZUFunctions/viewshed/op/RunFailures.h"
#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"
#include "GPZUFunctions/viewshed/op/Viewshed2Tool.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/linear_unit.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/random_generator.h"
#include "platform/host/gp/table_description.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"

#include <cmath>

using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

// Reduces a parameter value to what the pair rules can compare. A length with a unit is turned
// into metres, so 5 kilometres become 5000, while a bare number is kept as it is. A missing or
// empty value gives the default operand.
PairOperand ReadPairOperand(IGPValue* value) {
  if (!value) return {};
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (SUCCEEDED(value->IsEmpty(&empty)) && empty) return {};
  const ParameterValue v = ReadParameterValue(value);
  switch (v.kind) {
    case ParameterValue::kField: return {PairOperand::kField, 0.0};
    case ParameterValue::kLinearUnit: {
      // Without a known unit the length cannot be converted, so it is marked invalid instead of
      // being passed on as a plain number.
      if (v.unit == GPZUFunc::quorUnknownUnits || !std::isfinite(v.number)) return {PairOperand::kInvalid, v.number};
      const double metres = GPZUFunc::ConvertUnits(v.number, v.unit, GPZUFunc::quorMeters);
      // Checked again because converting a very large finite number can overflow to infinity.
      if (!std::isfinite(metres)) return {PairOperand::kInvalid, metres};
      return {PairOperand::kNumber, metres};
    }
    case ParameterValue::kNumber:
      return {std::isfinite(v.number) ? PairOperand::kNumber : PairOperand::kInvalid, v.number};
    case ParameterValue::kNone: break;
  }
  return {PairOperand::kOther, 0.0};
}

// The first operand must be smaller than the second wherever both are numbers. nonNegative marks a
// pair of radii, which must also be finite, not below zero and not above kLongestRadius; a pair of
// angles is only compared.
RuleResult CheckParameterPair(const PairOperand& a, const PairOperand& b, bool nonNegative) {
  // Each radius is judged by itself before the early returns below. With an empty first radius and
  // a second of -5 those would return without an error, while this loop reports 10477.
  if (nonNegative)
    for (const PairOperand* p : {&a, &b}) {
      if (p->kind == PairOperand::kInvalid) return {-1, kNotADistance, quorGPMessageTypeError};
      // A field, an empty value or another kind has no number to test against the limits.
      if (p->kind != PairOperand::kNumber) continue;
      if (p->value < 0) return {-1, 10477, quorGPMessageTypeError};
      if (p->value > kLongestRadius) return {-1, kTooFar, quorGPMessageTypeError};
    }
  // Angles that are not finite are left to their range domains.
  if (a.kind == PairOperand::kInvalid || b.kind == PairOperand::kInvalid) return {};
  // With no first operand there is no order to check, whatever the second one is.
  if (a.kind == PairOperand::kEmpty) return {};
  // Neither a field nor a number: not compared.
  if (a.kind == PairOperand::kOther || b.kind == PairOperand::kOther) return {};
  if (a.kind != PairOperand::kField && nonNegative && a.value < 0) return {-1, 10477, quorGPMessageTypeError};
  if (b.kind == PairOperand::kEmpty || b.kind == PairOperand::kField) return {};
  if (nonNegative && b.value < 0) return {-1, 10477, quorGPMessageTypeError};
  if (a.kind == PairOperand::kField) return {};
  // Equal values are refused too: 50 and 50 fail just as 100 and 50 do, while angles of 0 and 360
  // pass. For angles this also rules out a pair such as 350 and 10.
  if (a.value >= b.value) return {-1, 10433, quorGPMessageTypeError};
  return {};
}

bool VerticalErrorEnabled(bool allSightLines, bool frequency) { return allSightLines && frequency; }

RuleResult CheckVerticalError(bool executing, bool enabled, bool allSightLines, bool frequency, bool empty,
                              double e) {
  // The caller sets empty for each operand that is not a number, so fields and texts pass as well
  // as missing values.
  if (empty) return {};
  if (executing && enabled && e != 0.0 && !(allSightLines && frequency)) return {-1, 10476, quorGPMessageTypeError};
  // Refused while editing as well as in a run. Zero is allowed and leaves the output an integer
  // raster, see OutputIsInteger.
  if (e < 0) return {-1, 10465, quorGPMessageTypeError};
  return {};
}

// Result 0 with a warning lets the tool run all the same. The limits themselves pass: 1.0 is
// accepted without a word and 1.2 warns.
RuleResult CheckRefractivityCoefficient(bool isDouble, double k) {
  if (!isDouble) return {};
  if (k < -1.0 || k > 1.0) return {0, 10451, quorGPMessageTypeWarning};
  return {};
}

bool RelationshipTableEnabled(bool frequency) { return !frequency; }

bool OutputIsInteger(bool verticalErrorGiven, double verticalError) {
  return !(verticalErrorGiven && verticalError > 0.0);
}

// The name a field value names: a field object, or a value of the field
// kind as the command line makes it.
bool FieldNameOf(IUnknown* value, BString* name) {
  // name is written only when the function returns true.
  if (auto field = As<IField>(value)) {
    field->get_Name(name->put());
    return true;
  }
  auto v = As<IGPValue>(value);
  if (!v || quor::host::ValueKind(v.get()) != quorGPValueField) return false;
  v->GetAsText(name->put());
  return true;
}

}  // namespace GPZUViewshed

// ---- the tool's validation

namespace {

// The two causes of "Heights may be unreliable", each with what mends it.
constexpr const wchar_t* kNoVerticalSystem =
    L"the input raster has no vertical coordinate system, so the datum and unit of its heights are not known. "
    L"Give it one as part of a compound coordinate system: its horizontal system plus a vertical one, e.g. "
    L"gdal_edit.py -a_srs EPSG:32633+5773 dem.tif (UTM zone 33N with EGM96 heights in metres), or write a copy "
    L"with gdalwarp -t_srs EPSG:32633+5773 dem.tif dem_with_heights.tif.";
constexpr const wchar_t* kRefractivityOutOfRange =
    L"the refractivity coefficient lies outside -1 to 1 (the default 0.13 suits visible light in a standard "
    L"atmosphere).";

}  // namespace

// Compares without regard to case. A parameter without a value counts as its default from
// records_, so the rules that depend on it behave as if the default had been typed in. With
// neither, the text is empty.
bool GPZUViewshed2::KeywordIs(IArray* values, int32_t index, const wchar_t* keyword) {
  ComPtr<IGPValue> v;
  UnpackGPValue(values, index, nullptr, v.put());
  String text = v ? quor::host::ValueText(v.get()) : String(records_ && records_[index].defaultValue
                                                                ? records_[index].defaultValue->bstrVal
                                                                : L"");
  return text.CompareNoCase(keyword) == 0;
}

// Does nothing when the array is null, the element is missing or it cannot be edited, so callers
// need not test for that.
void GPZUViewshed2::SetEnabled(IArray* values, int32_t index, bool enabled) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(index, e.put()))) return;
  if (auto p = As<IGPParameterEdit>(e.get())) p->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE);
}

// The display name of the parameter comes first; the label in records_ steps in when there is no
// array or the name is empty.
BString GPZUViewshed2::Label(IArray* values, int32_t index) {
  BString label;
  ComPtr<IUnknown> e;
  if (values && SUCCEEDED(values->get_Element(index, e.put())))
    if (auto p = As<IGPParameter>(e.get())) p->get_DisplayName(label.put());
  if (label.IsEmpty() && records_ && records_[index].labelText) label = BString(records_[index].labelText);
  return label;
}

HRESULT GPZUViewshed2::CheckParameterPair(IArray* values, int32_t first, int32_t second, bool nonNegative,
                                          IGPMessages* messages) {
  ComPtr<IGPValue> a, b;
  UnpackGPValue(values, first, nullptr, a.put());
  UnpackGPValue(values, second, nullptr, b.put());
  // The free function decides and this method only reports, since the rule knows neither the
  // parameters' names nor the message list.
  const GPZUViewshed::RuleResult r =
      GPZUViewshed::CheckParameterPair(GPZUViewshed::ReadPairOperand(a.get()), GPZUViewshed::ReadPairOperand(b.get()),
                                       nonNegative);
  if (r.result >= 0) return r.result;
  // These two results are reported as text written here and not looked up by number, because the
  // text has to say what a valid radius looks like.
  if (r.code == GPZUViewshed::kNotADistance || r.code == GPZUViewshed::kTooFar) {
    // The host names the parameter.
    const std::wstring text = r.code == GPZUViewshed::kNotADistance
                                  ? L"a radius must be a finite distance: a number in map units, or a number and "
                                    L"its unit (Meters, Kilometers, Feet, Miles, ... or m, km, ft, mi), such as "
                                    L"\"5000 Meters\" or \"5 km\"."
                                  : L"a radius must not exceed half the earth's circumference (20037508 Meters).";
    return AddError(E_FAIL, 0, text.c_str(), messages);
  }
  // Of the codes that arrive here only 10433 names both parameters, in the order they were passed;
  // the others take no insertion.
  if (r.code == 10433)
    errorReporter()->AddMessage2(r.type, r.code, Label(values, first), Label(values, second), messages);
  else
    errorReporter()->AddMessage(r.type, r.code, messages);
  return E_FAIL;
}

// Returns 1 when there is nothing to report, 0 after a warning and E_FAIL after an error. An empty
// path counts as nothing to report.
HRESULT GPZUViewshed2::CheckInputRasterSpatialReference(IGPValue* value, IGPMessages* messages) {
  const std::string path = GPZUFunc::Utf8PathOf(value);
  if (path.empty()) return 1;
  const bool executing = collecting();
  ComPtr<IRasterDataset> dataset;
  if (FAILED(quor::data::OpenRasterDataset(path, false, dataset.put())) || !dataset) {
    // The framework's own existence check reports a missing input in the
    // dialog; the run needs the dataset.
    if (!executing) return 1;
    errorReporter()->AddMessage(quorGPMessageTypeError, 228, messages);
    return E_FAIL;
  }
  ComPtr<ISpatialReference> sr;
  if (auto geo = As<IGeoDataset>(dataset.get())) geo->get_SpatialReference(sr.put());
  if (!GEOUTIL_IsValidSpatialReference(sr.get())) {
    // As with a dataset that does not open, a missing or unusable reference is an error only in a
    // run; while editing it passes in silence.
    if (!executing) return 1;
    errorReporter()->AddMessage(quorGPMessageTypeError, 248, messages);
    return E_FAIL;
  }
  if (GEOUTIL_HasVerticalCoordinateSystem(sr.get(), true)) return 1;
  // Heights without a vertical system do not stop a run. The warning belongs to editing and is not
  // repeated here.
  if (executing) return 1;
  errorReporter()->AddMessage1(quorGPMessageTypeWarning, 10451, BString(kNoVerticalSystem), messages);
  return 0;
}

// Checks that the observer features have the named field and that its type suits the parameter.
// Without a path for the features there is nothing to look in, so the field is let through.
HRESULT GPZUViewshed2::CheckObserverField(IArray* values, int32_t parameter, IGPValue* value, const BString& name,
                                          IGPMessages* messages) {
  ComPtr<IGPValue> features;
  UnpackGPValue(values, kInObservers, nullptr, features.put());
  const std::string path = GPZUFunc::Utf8PathOf(features.get());
  if (path.empty()) return 1;
  ComPtr<IFeatureClass> fc;
  ComPtr<IFields> fields;
  if (SUCCEEDED(quor::data::OpenFeatureClass(path, fc.put())) && fc) fc->get_Fields(fields.put());
  // index stays at -1 when the features cannot be opened or give no fields, so those cases are
  // reported as a missing field too.
  LONG index = -1;
  if (fields) fields->FindField(name, &index);
  if (index < 0) {
    errorReporter()->AddMessage1(quorGPMessageTypeError, 10085, name, messages);
    return E_FAIL;
  }
  // The field's type: the elevation takes the shape field only for
  // features with z values, the other lengths numbers and text.
  IGPFieldDomain* domain = parameter == kObserverElevation ? fieldDomainA_.get()
                           : parameter >= kHorizontalStart  ? fieldDomainC_.get()
                                                            : fieldDomainB_.get();
  // Has to come before MemberOf: it rebuilds fieldDomainA_, the domain the elevation is about to
  // be tested against, for these very features.
  if (parameter == kObserverElevation) UpdateElevationFields(values, features.get());
  if (auto d = As<IGPDomain>(domain)) {
    // The domain gets its source features first and is then asked about the value.
    if (auto withSource = As<IGPFieldDomain2>(domain)) withSource->putref_Source(features.get());
    ComPtr<IGPMessage> m;
    // Anything but S_OK refuses the field. S_FALSE is a success code, so a FAILED test would let
    // it through.
    if (d->MemberOf(value, m.put()) != S_OK) {
      const std::wstring text = L"the field " + std::wstring(name.c_str()) + L" cannot give this value (" + (parameter == kObserverElevation
                                                                    ? L"the shape field only for features with z values"
                                                                    : L"a number or a distance as text") +
                                L").";
      return AddError(E_FAIL, 0, text.c_str(), messages);
    }
  }
  return 0;
}

void GPZUViewshed2::UpdateElevationFields(IArray* values, IGPValue* features) {
  VARIANT_BOOL hasZ = VARIANT_FALSE;
  // When it cannot be told whether the features have z values, the domain stays as it was.
  if (!features || FAILED(HasZs(features, &hasZ)) || !fieldDomainA_) return;
  // The shape field offers its z values only when the features have them.
  fieldDomainA_->RemoveAllTypes();
  // The list is emptied and filled anew on each call, because the same domain serves one set of
  // features after another. Without that, type 7 added for features with z values would still be
  // there for the next ones without.
  SetFieldDomainImpl(fieldDomainA_.get(), VARIANT_TRUE);
  if (hasZ) fieldDomainA_->AddType(7);
  ComPtr<IUnknown> e;
  if (records_ && SUCCEEDED(values->get_Element(kObserverElevation, e.put())))
    if (auto p = As<IGPParameterEdit>(e.get())) p->put_Domain(records_[kObserverElevation].domain);
}

// Works in two stages. The first switch settles the parameters that have a rule of their own; what
// is left goes through the range test, then the field check, and then the comparison with its
// partner.
HRESULT GPZUViewshed2::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  ComPtr<IGPValue> value;
  VARIANT_BOOL given = VARIANT_FALSE;
  UnpackGPValue(values, index, &given, value.put());
  const bool executing = collecting();
  // A code of 0 means there is no message. The rules' -1 becomes E_FAIL here, and other results
  // are passed on as they are.
  auto raise = [&](const GPZUViewshed::RuleResult& r) -> HRESULT {
    if (r.code && errorReporter()) errorReporter()->AddMessage(r.type, r.code, messages);
    return r.result < 0 ? E_FAIL : r.result;
  };
  switch (index) {
    case kInRaster:
      return CheckInputRasterSpatialReference(value.get(), messages);
    case kInObservers:
      if (given) UpdateElevationFields(values, value.get());
      return 1;
    case kAnalysisType:
      // Changing the analysis type switches another parameter, the relationship table, which is
      // disabled for FREQUENCY. A run leaves the enabled states alone.
      if (!executing)
        SetEnabled(values, kRelationshipTable,
                   GPZUViewshed::RelationshipTableEnabled(KeywordIs(values, kAnalysisType, L"FREQUENCY")));
      return 1;
    case kVerticalError: {
      const bool sightLines = KeywordIs(values, kAnalysisMethod, L"ALL_SIGHTLINES");
      const bool frequency = KeywordIs(values, kAnalysisType, L"FREQUENCY");
      const bool enabled = GPZUViewshed::VerticalErrorEnabled(sightLines, frequency);
      if (!executing) SetEnabled(values, kVerticalError, enabled);
      // The same reader as for the pairs, so an error given with a unit is judged in metres.
      const GPZUViewshed::PairOperand e = GPZUViewshed::ReadPairOperand(value.get());
      return raise(GPZUViewshed::CheckVerticalError(executing, enabled, sightLines, frequency,
                                                    e.kind != GPZUViewshed::PairOperand::kNumber, e.value));
    }
    case kRelationshipTable:
      // A default path is proposed only while editing, and only when the analysis type calls for
      // the table.
      if (executing || KeywordIs(values, kAnalysisType, L"FREQUENCY")) return 1;
      return RelationshipTableDefaults(values, messages);
    case kRefractivity: {
      const GPZUViewshed::PairOperand k = GPZUViewshed::ReadPairOperand(value.get());
      const GPZUViewshed::RuleResult r =
          GPZUViewshed::CheckRefractivityCoefficient(k.kind == GPZUViewshed::PairOperand::kNumber, k.value);
      // This warning carries an explanation as its insertion, which raise cannot pass, so it is
      // added here directly.
      if (r.code != 10451 || !errorReporter()) return raise(r);
      errorReporter()->AddMessage1(r.type, r.code, BString(kRefractivityOutOfRange), messages);
      return r.result;
    }
    default:
      break;
  }
  // Leaves the numeric parameters from kSurfaceOffset to kVerticalLower. The two 3D switches lie
  // within that span but are not quantities, so they are taken out.
  if (index < kSurfaceOffset || index > kVerticalLower || index == kInnerIs3D || index == kOuterIs3D) return 1;
  if (!value || given == VARIANT_FALSE) return 1;
  BString fieldName;
  // A field has no single number to compare, so its existence and type are all that is checked.
  // The 0 that CheckObserverField returns for a good field becomes 1 here.
  if (GPZUViewshed::FieldNameOf(value.get(), &fieldName))
    return FAILED(CheckObserverField(values, index, value.get(), fieldName, messages)) ? E_FAIL : 1;
  switch (index) {
    // Both parameters of a pair lead to the same check, as one left empty has already returned
    // above. An outer radius of -5 without an inner one is therefore still caught, under its own
    // index.
    case kInnerRadius:
    case kOuterRadius:
      return CheckParameterPair(values, kInnerRadius, kOuterRadius, true, messages);
    case kHorizontalStart:
    case kHorizontalEnd:
      return CheckParameterPair(values, kHorizontalStart, kHorizontalEnd, false, messages);
    case kVerticalUpper:
    case kVerticalLower:
      // The lower angle is passed first, because CheckParameterPair wants the smaller value there.
      return CheckParameterPair(values, kVerticalLower, kVerticalUpper, false, messages);
    default:
      return 1;
  }
}

HRESULT GPZUViewshed2::IsOutputInteger(void* extra, IArray* values, VARIANT_BOOL* integer) {
  if (!integer) return E_POINTER;
  auto* output = static_cast<GPZUFunc::OutputParamExtra*>(extra);
  // Only the main raster depends on the vertical error; the base class answers for other outputs.
  if (!output || output->outputIndex != kOutRaster) return GPZUFuncBase::IsOutputInteger(extra, values, integer);
  // Counts are integers; a vertical error makes them fractions.
  ComPtr<IGPValue> e;
  // Without an array the value stays null, reads as no number and gives an integer raster.
  if (values) UnpackGPValue(values, kVerticalError, nullptr, e.put());
  const GPZUViewshed::PairOperand v = GPZUViewshed::ReadPairOperand(e.get());
  *integer = GPZUViewshed::OutputIsInteger(v.kind == GPZUViewshed::PairOperand::kNumber, v.value) ? VARIANT_TRUE
                                                                                                  : VARIANT_FALSE;
  return S_OK;
}

HRESULT GPZUViewshed2::ValidateExistence(int32_t index, IGPValue* value, IArray* inputs, IArray* values,
                                         IGPMessages* messages, int32_t update, IGPEnvironmentManager* env) {
  // The note about a raster datastore is kept in a member for each of the two raster outputs. It
  // is gathered besides the base class's check, which runs whatever came of it.
  if (index == kOutRaster || index == kOutAgl) {
    BString note;
    if (ValidateRasterDatastoreExistence(index, value, note.put()) == S_OK)
      (index == kOutRaster ? outputNote_ : aglNote_) = note;
  }
  return GPZUFuncBase::ValidateExistence(index, value, inputs, values, messages, update, env);
}

// Leaves the output table alone. Its fields are set in RelationshipTableDefaults, together with
// its path.
HRESULT GPZUViewshed2::SetOutDETableProps(int32_t, IArray*) { return S_OK; }

HRESULT GPZUViewshed2::Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                                IGPMessages** messages) {
  // The relationship table's default path takes the workspace setting of
  // this validation.
  validationSettings_ = env;
  const HRESULT hr = GPZUFuncBase::Validate(values, update, env, messages);
  // Cleared again so that the settings of one validation do not serve a later call;
  // RelationshipTableDefaults then falls back to environment().
  validationSettings_ = nullptr;
  return hr;
}

// Proposes a path for the relationship table and describes its columns. Returns 1 when the user
// has changed the parameter and 0 when the path is the tool's own proposal.
HRESULT GPZUViewshed2::RelationshipTableDefaults(IArray* values, IGPMessages* messages) {
  IGPEnvironmentManager* settings = validationSettings_ ? validationSettings_.get() : environment();
  // Named after the observer features (parameter 1).
  if (FAILED(GPFunctionBase::GenerateDefaultOutputPath(settings, static_cast<IGPFunction*>(this), values, values,
                                                       nullptr, kRelationshipTable, 1, L"", 28)))
    return E_FAIL;
  // Read only after the path was generated, so that the fields go to the value the parameter holds
  // now.
  ComPtr<IGPValue> value;
  UnpackGPValue(values, kRelationshipTable, nullptr, value.put());
  if (auto table = As<IDETable>(value.get())) {
    ComPtr<IFields> fields;
    // Gives the table's description its columns before a run has made the table. If the fields
    // cannot be built, the proposed path still stands.
    if (SUCCEEDED(GPZUViewshed::MakeRegionTableFields(fields.put()))) table->putref_Fields(fields.get());
  }
  // A path the tool proposed needs no further check.
  if (IsAltered(values, kRelationshipTable)) return 1;
  AddGoodErrorCode(messages);
  return 0;
}
