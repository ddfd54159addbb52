// Validate: per parameter, in record order, the updates and checks its
// record selects, each ending the parameter's work or handing on to the
// next; one message per parameter.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"

#include <iterator>

using quor::ComPtr;
using quor::host::As;
using GPZUFunc::ValidationStep;

namespace GPZUFunc {

namespace {

// A record without a data type matches no class.
bool Is(const GUID* clsid, REFCLSID wanted) { return clsid && *clsid == wanted; }

// The rule updates of a record with a dependency: the first row that
// matches runs, in this order.
enum class RuleOn { Label, DataType, Category };
// One row of the table. Label rows use up to three labels, with unused places left 0; a category
// row keeps its category in the first place; dataType is set for data type rows alone and is null
// elsewhere.
struct RuleRow {
  RuleOn on;
  uint32_t labels[3];
  const CLSID* dataType;
  ValidationStep step;
};

// Order decides when several rows fit. A record with label 3026 whose data type is
// CLSID_NeighborhoodType gets UpdateDensityDefaults, because that row comes before the label row.
// A new row therefore has to be placed with the rows after it in mind.
constexpr RuleRow kRuleUpdates[] = {
    {RuleOn::Label, {3303}, nullptr, ValidationStep::UpdateDependentParameter},
    {RuleOn::Label, {3005}, nullptr, ValidationStep::UpdateLineSearchRadius},
    {RuleOn::Label, {3179}, nullptr, ValidationStep::UpdateNeighborhoodTypes},
    {RuleOn::Label, {3185}, nullptr, ValidationStep::UpdateNumberOfBands},
    {RuleOn::Label, {3173}, nullptr, ValidationStep::UpdateMaximumThickness},
    {RuleOn::DataType, {}, &CLSID_NeighborhoodType, ValidationStep::UpdateDensityDefaults},
    {RuleOn::Label, {3026}, nullptr, ValidationStep::UpdateAreaUnits},
    {RuleOn::Label, {3045}, nullptr, ValidationStep::UpdateCurvatureCorrection},
    {RuleOn::Label, {3280}, nullptr, ValidationStep::UpdateRefractivityCoefficient},
    {RuleOn::Label, {3357, 3355}, nullptr, ValidationStep::UpdatePathFactorEnabled},
    {RuleOn::Label, {3066, 3309, 3260}, nullptr, ValidationStep::UpdateReclassTableFields},
    {RuleOn::Label, {3342, 3343}, nullptr, ValidationStep::UpdateZFactor},
    {RuleOn::Label, {3416, 3418}, nullptr, ValidationStep::UpdateSolarLocation},
    {RuleOn::Label, {3425}, nullptr, ValidationStep::UpdateDayIntervalEnabled},
    {RuleOn::Label, {3444}, nullptr, ValidationStep::UpdateEachIntervalEnabled},
    {RuleOn::Label, {3445}, nullptr, ValidationStep::UpdateSurfaceKeywords},
    {RuleOn::Label, {3092}, nullptr, ValidationStep::UpdateUniqueIdField},
    {RuleOn::Label, {3094}, nullptr, ValidationStep::CheckMultidimensionalInputs},
    {RuleOn::Category, {kSourceCharacteristicsCategory}, nullptr, ValidationStep::UpdateSourceFieldValue},
    {RuleOn::Label, {3171}, nullptr, ValidationStep::UpdateMaximumDistanceEnabled},
};

bool Matches(const RuleRow& row, const ParamRecord& r) {
  switch (row.on) {
    case RuleOn::DataType: return Is(r.dataTypeCLSID, *row.dataType);
    case RuleOn::Category: return r.categoryId == row.labels[0];
    case RuleOn::Label:
      // Zero places are padding, so a record whose label is 0 matches no label row.
      for (uint32_t l : row.labels)
        if (l != 0 && l == r.labelId) return true;
      return false;
  }
  return false;
}

// Observer parameters of the visibility tool: never checked against their
// domains.
constexpr uint32_t kDomainExemptLabels[] = {3018, 3019, 3024, 3025, 3027, 3036, 3041, 3054, 3055};

bool DomainExempt(uint32_t label) {
  for (uint32_t l : kDomainExemptLabels)
    if (l == label) return true;
  return false;
}

// Indexed by the numeric value of ValidationStep, so the names must stand in the order of the
// enum.
constexpr const wchar_t* kStepNames[] = {
    L"UpdateSpatialReference", L"UpdateAnalysisCellSize", L"UpdateDefaultOutputName", L"UpdateExtent",
    L"UpdateField", L"UpdateDependentParameter", L"UpdateLineSearchRadius", L"UpdateNeighborhoodTypes",
    L"UpdateNumberOfBands", L"UpdateMaximumThickness", L"UpdateDensityDefaults", L"UpdateAreaUnits",
    L"UpdateCurvatureCorrection", L"UpdateRefractivityCoefficient", L"UpdatePathFactorEnabled",
    L"UpdateReclassTableFields", L"UpdateZFactor", L"UpdateSolarLocation", L"UpdateDayIntervalEnabled",
    L"UpdateEachIntervalEnabled", L"UpdateSurfaceKeywords", L"UpdateUniqueIdField",
    L"CheckMultidimensionalInputs", L"UpdateSourceFieldValue", L"UpdateMaximumDistanceEnabled",
    L"UpdateInterpolationSearchRadius", L"UpdateStepLength", L"UpdateSemivariogramDefaults",
    L"UpdateRemapParameter", L"UpdateDependentParameter2", L"UpdateOutputAsInputValue",
    L"UpdateAPrioriFileEnabled", L"ValidateSpecial", L"CheckEmptyParameter", L"CheckParameterType",
    L"ValidateExistence", L"CheckNeighborhoodValue", L"CheckTimeConfiguration", L"ValidateDomain",
    L"CheckNeighborhoodText", L"Finish",
};
// Catches a step added without a name, or the reverse, at compile time. It compares lengths only,
// so two swapped names would still pass.
static_assert(std::size(kStepNames) == static_cast<size_t>(ValidationStep::Finish) + 1);

}  // namespace

// No range check: the step must be one of the enum's values up to Finish.
const wchar_t* ValidationStepName(ValidationStep step) { return kStepNames[static_cast<int32_t>(step)]; }

// Builds the list of steps from the record and the update flag alone, without reading any value;
// Validate runs them in this order and may stop early. For example, a CLSID_FieldType record with
// label 3303, a dependency, direction 0, type 0 and no domain gives UpdateField,
// UpdateDependentParameter, ValidateSpecial, CheckEmptyParameter, CheckParameterType,
// ValidateExistence and Finish.
std::vector<ValidationStep> PlanValidation(const ParamRecord& r, bool update) {
  std::vector<ValidationStep> plan;
  auto add = [&](ValidationStep s) { plan.push_back(s); };
  const GUID* dt = r.dataTypeCLSID;
  if (Is(dt, CLSID_SpatialReferenceType)) add(ValidationStep::UpdateSpatialReference);
  if (Is(dt, CLSID_AnalysisCellSizeType)) add(ValidationStep::UpdateAnalysisCellSize);
  if (update) {
    if (r.direction == 1 && r.type == 0) add(ValidationStep::UpdateDefaultOutputName);
    if (Is(dt, CLSID_EnvelopeType) || Is(dt, CLSID_ExtentType)) add(ValidationStep::UpdateExtent);
  }
  // UpdateField and the rule table do not depend on the update flag, so they are planned for a
  // plain check as well; the group further down is planned only when updating.
  if (r.dependencies != 0) {
    if (Is(dt, CLSID_FieldType)) add(ValidationStep::UpdateField);
    for (const auto& row : kRuleUpdates) {
      if (Matches(row, r)) {
        add(row.step);
        // At most one table row per record; without the break, later matching rows would add their
        // steps too.
        break;
      }
    }
    if (update) {
      if (Is(dt, CLSID_InterpolationRadiusType)) add(ValidationStep::UpdateInterpolationSearchRadius);
      if (r.labelId == 3304) add(ValidationStep::UpdateStepLength);
      if (Is(dt, CLSID_SemivariogramType)) add(ValidationStep::UpdateSemivariogramDefaults);
      if (Is(dt, CLSID_RemapType)) add(ValidationStep::UpdateRemapParameter);
      if (r.labelId == 3458) add(ValidationStep::UpdateDependentParameter2);
    }
  }
  if (r.type == 2) add(ValidationStep::UpdateOutputAsInputValue);
  if (r.labelId == 3020) add(ValidationStep::UpdateAPrioriFileEnabled);
  // From here to ValidateExistence the steps are planned for every record. ValidateSpecial has to
  // follow the updates, since Validate reads the value again after it.
  add(ValidationStep::ValidateSpecial);
  add(ValidationStep::CheckEmptyParameter);
  add(ValidationStep::CheckParameterType);
  add(ValidationStep::ValidateExistence);
  if (Is(dt, CLSID_NeighborhoodType)) add(ValidationStep::CheckNeighborhoodValue);
  if (Is(dt, CLSID_TimeConfigurationType)) add(ValidationStep::CheckTimeConfiguration);
  // A field parameter with a domain is checked even if its label is on the exempt list.
  if (r.domain && (Is(dt, CLSID_FieldType) || !DomainExempt(r.labelId))) add(ValidationStep::ValidateDomain);
  if (Is(dt, CLSID_NeighborhoodType)) add(ValidationStep::CheckNeighborhoodText);
  // Last in every plan, so reaching it means that no earlier step ended the parameter.
  add(ValidationStep::Finish);
  return plan;
}

}  // namespace GPZUFunc

namespace {

bool IsShapeField(IGPValue* v) {
  // Whole names are compared without regard to case, so a field that merely starts with "Shape" is
  // not taken for one of these.
  String name = quor::host::ValueText(v);
  return name.CompareNoCase(L"Shape") == 0 || name.CompareNoCase(L"Shape.Z") == 0 ||
         name.CompareNoCase(L"Shape.M") == 0;
}

}  // namespace

// Runs in three passes: collect the values, work through each parameter's plan, then set the
// output properties. A failed check gives S_FALSE with the details in messages; failure codes are
// kept for a null messages pointer or a value that cannot be unpacked in the first pass.
HRESULT GPZUFuncBase::Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                               IGPMessages** messages) {
  if (!messages) return E_POINTER;
  // The caller's pointer gets a reference of its own to this same list, so messages added below
  // reach the caller, also on an early return.
  auto list = quor::host::MakeMessages();
  *messages = ComPtr<IGPMessages>(list).Detach();
  // The loops below index values by record, so a wrong count ends the call before any of them
  // runs.
  if (CheckParameterCount(values, list.get()) < 0) return S_FALSE;

  // A fresh analysis environment and scratch array for this call.
  cacheSlot_ = nullptr;
  analysisEnvironment_ = nullptr;
  quor::host::CreateByClass(CLSID_RasterAnalysis, &analysisEnvironment_);
  scratch_ = quor::host::MakeArray();
  if (collecting()) validatedValues_ = values;

  bool failed = false;
  String workspace;
  ComPtr<IGPMessages> envMessages;
  // A failed environment check does not stop the parameter checks, but it makes the result S_FALSE
  // and skips the output properties. Its messages go to a separate list until the end. Without an
  // environment, the workspace path comes from the analysis environment's defaults, and stays
  // empty if there is none.
  if (env) {
    envMessages = quor::host::MakeMessages();
    if (ValidateEnvironment(env, envMessages.get(), &workspace) != S_OK) failed = true;
  } else {
    if (analysisEnvironment_) {
      analysisEnvironment_->UseDefaults(1);
      ComPtr<IWorkspace> ws;
      if (SUCCEEDED(analysisEnvironment_->get_OutWorkspace(ws.put())) && ws) {
        BString path;
        ws->get_PathName(path.put());
        workspace = String(path);
      }
    }
    defaultWorkspaceText_.Empty();
    defaultWorkspaceNumber_ = 1000.0;
  }

  // Only VARIANT_TRUE (-1) turns updating on here; another nonzero value counts as a plain check.
  const bool U = update == VARIANT_TRUE;
  // Collected before the parameter updates run, in record order. A value that cannot be unpacked
  // ends the whole call with the host's code rather than failing one parameter.
  auto inputs = quor::host::MakeArray();
  for (int32_t i = 0; i < recordCount_; ++i) {
    ComPtr<IGPValue> v;
    HRESULT hr = UnpackGPValue(values, i, nullptr, v.put());
    if (FAILED(hr)) return hr;
    inputs->Add(v.get());
  }
  SetOutputParamBandCount(values);
  CreateOutputEnvironment(inputs.get(), nullptr);

  // Outlives the loop's turns: a spatial reference parameter sets it for the cell size parameters
  // after it. One that comes earlier in record order is handed null.
  ComPtr<IUnknown> spatialReference;
  for (int32_t i = 0; i < recordCount_; ++i) {
    GPZUFunc::ParamRecord& R = records_[i];
    ComPtr<IGPValue> V;
    UnpackGPValue(values, i, nullptr, V.put());
    // good and next start afresh for each parameter, while failed is kept for the whole call. good
    // picks the closing message; next ends the plan.
    bool good = true;
    bool next = false;
    auto fail = [&] {
      failed = true;
      next = true;
    };
    for (ValidationStep step : GPZUFunc::PlanValidation(R, U)) {
      // Also skips Finish, so a parameter that ended early gets no good code and is not collected.
      if (next) break;
      HRESULT hr = S_OK;
      switch (step) {
        case ValidationStep::UpdateSpatialReference: spatialReference = As<IUnknown>(V.get()); break;
        case ValidationStep::UpdateAnalysisCellSize:
          UpdateAnalysisCellSize(i, values, spatialReference.get(), list.get());
          break;
        case ValidationStep::UpdateDefaultOutputName:
          UpdateDefaultOutputName(i, inputs.get(), values, workspace.c_str(), env);
          break;
        case ValidationStep::UpdateExtent: UpdateExtent(i, values); break;
        case ValidationStep::UpdateField:
          // Anything but S_OK fails the parameter, S_FALSE included.
          if (UpdateField(i, values, update, list.get()) != S_OK) fail();
          break;
        case ValidationStep::UpdateInterpolationSearchRadius: UpdateInterpolationSearchRadius(i, values); break;
        case ValidationStep::UpdateStepLength: UpdateStepLength(i, values); break;
        case ValidationStep::UpdateSemivariogramDefaults: UpdateSemivariogramDefaults(i, values); break;
        case ValidationStep::UpdateRemapParameter:
          // Unlike the updates around it, this one reports through a truth value, and false fails
          // the parameter.
          if (!UpdateRemapParameter(i, values, env, list.get())) fail();
          break;
        case ValidationStep::UpdateDependentParameter2: UpdateDependentParameter2(i, values); break;
        case ValidationStep::UpdateOutputAsInputValue: UpdateOutputAsInputValue(values, i, 0); break;
        case ValidationStep::UpdateAPrioriFileEnabled: UpdateAPrioriFileEnabled(i, values); break;
        case ValidationStep::ValidateSpecial:
          // Here S_FALSE means carry on with the general checks. S_OK, or another code that is not
          // negative, means the parameter is settled and ends it without failure; a negative code
          // fails it.
          hr = ValidateSpecial(i, values, list.get());
          if (hr < 0) {
            fail();
          } else if (hr != S_FALSE) {
            next = true;
          } else {
            // V still holds the value unpacked before the updates ran. Reading it again lets the
            // checks below see what those steps put into values.
            V = nullptr;
            UnpackGPValue(values, i, nullptr, V.put());
          }
          break;
        case ValidationStep::CheckEmptyParameter:
          // A positive result stores V back at its place and ends the parameter without failure; 0
          // goes on to the type check; a negative result fails it.
          hr = CheckEmptyParameter(i, V.get(), list.get());
          if (hr > 0) {
            GPFunctionBase::PackGPValue(V.get(), values, i);
            next = true;
          } else if (hr < 0) {
            fail();
          }
          break;
        case ValidationStep::CheckParameterType:
          if (CheckParameterType(i, V.get(), list.get()) != S_OK) fail();
          break;
        case ValidationStep::ValidateExistence:
          // Same reading as the empty check: positive ends the parameter quietly, negative fails
          // it, 0 goes on.
          hr = ValidateExistence(i, V.get(), inputs.get(), values, list.get(), U ? 1 : 0, env);
          if (hr > 0)
            next = true;
          else if (hr < 0)
            fail();
          break;
        case ValidationStep::CheckNeighborhoodValue:
          if (CheckNeighborhoodValue(i, V.get(), list.get()) != S_OK) fail();
          break;
        case ValidationStep::CheckTimeConfiguration:
          if (CheckTimeConfiguration(i, V.get(), list.get()) != S_OK) fail();
          break;
        case ValidationStep::ValidateDomain:
          // Shape fields skip the domain check. This break leaves the switch only, so the plan
          // goes on to its next step.
          if (R.dataTypeCLSID && *R.dataTypeCLSID == GPZUFunc::CLSID_FieldType && IsShapeField(V.get())) break;
          if (ValidateDomain(i, V.get(), values, list.get(), U ? 1 : 0) != S_OK) {
            fail();
            // After a domain failure, parameters of this category get a further check of their
            // own; the parameter has failed whatever it finds.
            if (R.categoryId == GPZUFunc::kSourceCharacteristicsCategory)
              ValidateSourceCharacteristic(i, R.name, V.get(), list.get());
          }
          break;
        case ValidationStep::CheckNeighborhoodText: {
          BString text;
          // The value has to be able to give its text. If not, shape kinds 5 and 6 report 10391;
          // other kinds, and values that are no neighborhood shape, report 10385.
          if (!V || V->GetAsText(text.put()) != S_OK) {
            int32_t kind = 0;
            auto shape = As<IGPNeighborhoodShape>(V.get());
            if (shape) shape->get_Kind(&kind);
            int32_t code = shape && (kind == 5 || kind == 6) ? 10391 : 10385;
            AddError(E_FAIL, code, GetParameterErrorString(code, &R).c_str(), list.get());
            fail();
          }
          break;
        }
        case ValidationStep::Finish:
          // Only parameters that got through their whole plan are collected, so positions in the
          // collected list need not match record numbers.
          if (collecting() && collectedValues()) collectedValues()->Add(V.get());
          // good is cleared by the z-factor update alone. The parameter then gets the warning in
          // place of the good code, but the call can still return S_OK.
          if (good)
            AddGoodErrorCode(list.get());
          else
            ReportNoZunitsWarning(&R, list.get());
          break;
        default:
          // The steps of the rule table have no case above and are run by RunRuleUpdate.
          if (FAILED(RunRuleUpdate(step, i, values, update, env, list.get(), &good))) fail();
          break;
      }
    }
  }

  UpdateOutputEnvironment(inputs.get());
  // Output properties are set only when updating and when neither the environment nor a parameter
  // failed, so they are not worked out from rejected inputs.
  if (U && !failed) {
    for (int32_t j = 0; j < recordCount_; ++j) {
      if (records_[j].direction != 1) continue;
      ComPtr<IGPValue> v;
      VARIANT_BOOL flag = VARIANT_FALSE;
      if (UnpackGPValue(values, j, &flag, v.put()) == S_OK && flag != VARIANT_FALSE)
        SetOutputParamProps(j, inputs.get(), list.get());
    }
  }
  scratch_ = nullptr;
  // What the environment check reported as an error reaches the caller,
  // after the parameters' own messages so their positions stay as they are.
  if (envMessages) {
    // Only errors are passed on; other messages of the environment check are dropped.
    for (const auto& m : quor::host::ReadMessages(envMessages.get()))
      if (m.type == quorGPMessageTypeError) list->Add(quor::host::MakeMessage(m.type, m.code, m.text.c_str()).get());
  }
  return failed ? S_FALSE : S_OK;
}

namespace {

// E_FAIL when the update added a message.
template <class Update>
HRESULT FailsOnReport(IGPMessages* messages, Update update) {
  int32_t before = 0, after = 0;
  if (messages) messages->get_Count(&before);
  update();
  if (messages) messages->get_Count(&after);
  return after > before ? E_FAIL : S_OK;
}

}  // namespace

// Runs the one table step planned for parameter i. Most updates leave no trace in the result; the
// two wrapped in FailsOnReport can fail the parameter, and the z-factor update can clear good. A
// step with no case here does nothing and passes, so a new table row needs a case as well.
HRESULT GPZUFuncBase::RunRuleUpdate(ValidationStep step, int32_t i, IArray* values, VARIANT_BOOL update,
                                    IGPEnvironmentManager*, IGPMessages* messages, bool* good) {
  GPZUFunc::ParamRecord* R = &records_[i];
  switch (step) {
    case ValidationStep::UpdateDependentParameter: UpdateDependentParameter(i, values); break;
    case ValidationStep::UpdateLineSearchRadius: UpdateLineSearchRadius(i, values); break;
    case ValidationStep::UpdateNeighborhoodTypes: UpdateNeighborhoodTypes(i, values); break;
    case ValidationStep::UpdateNumberOfBands: UpdateNumberOfBands(i, values, update); break;
    case ValidationStep::UpdateMaximumThickness: UpdateMaximumThickness(i, values); break;
    case ValidationStep::UpdateDensityDefaults: UpdateDensityDefaults(i, values); break;
    case ValidationStep::UpdateAreaUnits: UpdateAreaUnits(i, values); break;
    case ValidationStep::UpdateCurvatureCorrection: UpdateCurvatureCorrection(i, values); break;
    case ValidationStep::UpdateRefractivityCoefficient: UpdateRefractivityCoefficient(i, values); break;
    case ValidationStep::UpdatePathFactorEnabled: UpdatePathFactorEnabled(i, values); break;
    case ValidationStep::UpdateReclassTableFields: UpdateReclassTableFields(i, values, R); break;
    case ValidationStep::UpdateZFactor:
      // Label 3343 is told apart from 3342 by the last argument. An answer of 1 is a warning, not
      // a failure, so S_OK is still returned.
      if (UpdateZFactor(i, values, R->labelId == 3343) == 1) *good = false;
      break;
    case ValidationStep::UpdateSolarLocation: UpdateSolarLocation(i, values); break;
    case ValidationStep::UpdateDayIntervalEnabled: UpdateDayIntervalEnabled(i, values); break;
    case ValidationStep::UpdateEachIntervalEnabled: UpdateEachIntervalEnabled(i, values); break;
    case ValidationStep::UpdateSurfaceKeywords: UpdateSurfaceKeywords(i, values); break;
    case ValidationStep::UpdateUniqueIdField: UpdateUniqueIdField(i, values); break;
    // A report of these two is the parameter's message: the parameter fails.
    case ValidationStep::CheckMultidimensionalInputs:
      return FailsOnReport(messages, [&] { CheckMultidimensionalInputs(i, values, R, messages); });
    case ValidationStep::UpdateSourceFieldValue:
      return FailsOnReport(messages, [&] { UpdateSourceFieldValue(i, values, messages); });
    case ValidationStep::UpdateMaximumDistanceEnabled: UpdateMaximumDistanceEnabled(i, values); break;
    default: break;
  }
  return S_OK;
}

HRESULT GPZUFuncBase::UpdateField(int32_t index, IArray* values, VARIANT_BOOL update, IGPMessages* messages) {
  // Label 3298 has its own update; other fields go to the base class. The index is tested before
  // the record is read, and one out of range is left to the base class.
  if (index >= 0 && index < recordCount_ && records_[index].labelId == 3298)
    return UpdateFieldDomains(index, values, update, messages);
  return GPRasterFuncBase::UpdateField(index, values, update, messages);
}
