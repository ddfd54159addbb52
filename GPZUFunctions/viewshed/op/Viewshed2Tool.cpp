/*
 * Declares the parameters of a visibility tool and runs its analysis of an elevation raster from a
 * set of observer features. The constructor loads the static parameter table, then BuildDefaults
 * adds the values and domains that have to be live objects. Execute reads the parameters into a
 * RunInputs, derives the environment of the run and hands both to RunViewshed, which fills a
 * RunOutputs that Execute connects to the output elements. RunViewshed prepares raster, mask and
 * observers, groups the observers into an operator, runs it, and only then moves or reprojects the
 * results to their final paths. Each exit of RunViewshed records its result in a cleanup object,
 * and each exit of Execute passes through FinishExecute.
 */
#include "GPZUFunctions/viewshed/op/Viewshed2Tool.h"

#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/framework/OutputPaths.h"
#include "GPZUFunctions/framework/ThreadPool.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/viewshed/op/RegionTable.h"
#include "GPZUFunctions/viewshed/op/RunEnvironment.h"
#include "GPZUFunctions/viewshed/op/RunFailures.h"
#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"
#include "GPZUFunctions/viewshed/op/Viewshed2Outputs.h"
#include "GPZUFunctions/viewshed/op/Viewshed2Rules.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"
#include "platform/gridwork/geoutil.h"
#include "platform/basalt/create.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/linear_unit.h"
#include "platform/host/gp/random_generator.h"
#include "platform/toolwright/function_base.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/table_description.h"
#include "platform/toolwright/constants.h"
#include "platform/win/debug.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include <unistd.h>

using gpzu::module::ModuleText;

namespace {

using quor::ComPtr;
using quor::host::As;

constexpr IID kDERasterDatasetKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");
constexpr IID kDETableKind = quor::MakeGuid("{694B287C-7297-4B99-BB59-C2DFAF48F6A0}");
constexpr IID kDoubleKind = quor::MakeGuid("{076229BA-A6F2-4CD6-8487-59DF289C3791}");

// kRecords stores the addresses of these variants, not copies, so they need static lifetime just
// like the table itself.
const Variant kFrequency(L"FREQUENCY");
const Variant kAllSightLines(L"ALL_SIGHTLINES");
const Variant kRefraction(0.13);

// These macros spell out the record fields that parameters of one kind share; fields are filled by
// position, so a value added or dropped in one of them shifts all that follow it.
#define VS2_DATASET(n, l, k, pos)                                                                                \
  {n, l, nullptr, 0, k, VARIANT_TRUE, &quor::host::CLSID_GPCompositeInputType, &uuidof<IGPCompositeDataType>(), \
   &quor::host::CLSID_GPGeoDataDomain, nullptr, nullptr, nullptr, nullptr, nullptr, 0, pos, 0}
#define VS2_OUTRASTER(n, l, k, pos, cat)                                                                \
  {n, l, nullptr, 1, k, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &kDERasterDatasetKind, nullptr, \
   nullptr, nullptr, nullptr, nullptr, nullptr, 0, pos, cat}
#define VS2_KEYWORD(n, l, pos, def)                                                                             \
  {n, l, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPStringType, &GPZUFunc::kKeywordKind,                  \
   &quor::host::CLSID_GPCodedValueDomain, nullptr, def, nullptr, nullptr, nullptr, 0, pos, 3076}
#define VS2_FIELD_OR_VALUE(n, l, pos)                                                                           \
  {n, l, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPCompositeDataType, &uuidof<IGPCompositeDataType2>(), \
   &quor::host::CLSID_GPCompositeDomain, nullptr, nullptr, nullptr, nullptr, nullptr, 0x2, pos, 3015}
#define VS2_BOOLEAN(n, l, pos)                                                                                    \
  {n, l, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPBooleanType, &GPZUFunc::kBooleanKind, nullptr, nullptr, \
   nullptr, nullptr, nullptr, nullptr, 0, pos, 3015}

// Code below reaches a record by a constant such as kInRaster or kVerticalError, so each row must
// stay at the index its constant names. The row order is not the pos order: analysis_method is the
// last row yet carries 5.0, between the 4.2 of out_agl_raster and the 6.0 of analysis_type.
const GPZUFunc::ParamRecord kRecords[GPZUViewshed2::kCount] = {
    VS2_DATASET(L"in_raster", 3129, 0, 1.0),
    VS2_DATASET(L"in_observer_features", 3112, 0, 2.0),
    VS2_OUTRASTER(L"out_raster", 3232, 0, 3.0, 0),
    VS2_OUTRASTER(L"out_agl_raster", 3233, 1, 4.2, 3076),
    VS2_KEYWORD(L"analysis_type", 3016, 6.0, &kFrequency),
    {L"vertical_error", 3062, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_LinearUnitType,
     &quor::host::kLinearUnitKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 7.0, 3076},
    {L"out_observer_region_relationship_table", 3082, nullptr, 1, 1, VARIANT_FALSE, &quor::host::CLSID_DETableType,
     &kDETableKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 8.0, 3076},
    {L"refractivity_coefficient", 3280, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPDoubleType, &kDoubleKind,
     &quor::host::CLSID_GPNumericDomain, nullptr, &kRefraction, nullptr, nullptr, nullptr, 0, 9.0, 3076},
    VS2_FIELD_OR_VALUE(L"surface_offset", 3018, 10.0),
    VS2_FIELD_OR_VALUE(L"observer_elevation", 3019, 11.0),
    VS2_FIELD_OR_VALUE(L"observer_offset", 3024, 12.0),
    VS2_FIELD_OR_VALUE(L"inner_radius", 3025, 13.0),
    VS2_BOOLEAN(L"inner_radius_is_3d", 3077, 14.0),
    VS2_FIELD_OR_VALUE(L"outer_radius", 3027, 15.0),
    VS2_BOOLEAN(L"outer_radius_is_3d", 3081, 16.0),
    VS2_FIELD_OR_VALUE(L"horizontal_start_angle", 3036, 17.0),
    VS2_FIELD_OR_VALUE(L"horizontal_end_angle", 3041, 18.0),
    VS2_FIELD_OR_VALUE(L"vertical_upper_angle", 3054, 19.0),
    VS2_FIELD_OR_VALUE(L"vertical_lower_angle", 3055, 20.0),
    VS2_KEYWORD(L"analysis_method", 3095, 5.0, &kAllSightLines),
};

// A failed creation is not reported; the pointer stays null, which is why the constructor tests
// each domain before using it.
ComPtr<IGPFieldDomain> MakeFieldDomain() {
  ComPtr<IGPFieldDomain> d;
  BsCreateInstance(quor::host::CLSID_GPFieldDomain, nullptr, 1, uuidof<IGPFieldDomain>(), d.put_void());
  return d;
}

// The result code is dropped here too, so callers must test the pointer they get.
template <class T>
ComPtr<T> Make(const CLSID& clsid) {
  ComPtr<T> p;
  BsCreateInstance(clsid, nullptr, 1, uuidof<T>(), p.put_void());
  return p;
}

// Lets the data type itself parse the text, so defaults and range limits can be written as
// strings. Returns null without a type or when the type creates nothing.
ComPtr<IGPValue> ValueFromText(IGPDataType* type, const wchar_t* text) {
  ComPtr<IGPValue> v;
  if (type) type->CreateValue(BString(text), v.put());
  return v;
}

// Replaces the object a record field holds (one reference each).
template <class T>
void Hold(T*& slot, T* object) {
  // The new reference is taken before the old one is released, so holding the object that is
  // already in the slot cannot destroy it in between. A null object just empties the slot. The
  // caller keeps its own reference, which lets temporaries be passed in.
  if (object) object->AddRef();
  if (slot) slot->Release();
  slot = object;
}

}  // namespace

// Order matters in this body: SetParamRecords must come before anything that touches records_, and
// the field domains must be set up before BuildDefaults adds one of them to the composite domains.
GPZUViewshed2::GPZUViewshed2(IUnknown* outer)
    : GPZUFuncBase(outer), fieldDomainA_(MakeFieldDomain()), fieldDomainB_(MakeFieldDomain()),
      fieldDomainC_(MakeFieldDomain()) {
  Create(BString(GPZUFuncCons::c_Viewshed2), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(kCount, kRecords);
  if (records_) {
    SetRasterDomain(&records_[kInRaster], VARIANT_FALSE, VARIANT_FALSE);
    SetPointLineFeatureDomain(&records_[kInObservers]);
  }
  // BuildDefaults pairs the first domain with observer elevation, the second with the offsets and
  // radii, and the third with the four angles; only the third is configured with VARIANT_FALSE.
  if (fieldDomainA_) SetFieldDomainImpl(fieldDomainA_.get(), VARIANT_TRUE);
  if (fieldDomainB_) SetFieldDomainImpl(fieldDomainB_.get(), VARIANT_TRUE);
  if (fieldDomainC_) SetFieldDomainImpl(fieldDomainC_.get(), VARIANT_FALSE);
  if (records_) BuildDefaults();
}

// Expects records_ to be set. Everything stored in a record goes through Hold, so the record owns
// one reference of its own after the local pointers are gone.
void GPZUViewshed2::BuildDefaults() {
  Hold(records_[kVerticalError].value, ValueFromText(records_[kVerticalError].dataType, L"0 Meters").get());
  // The limits are created by the double type so that they are values of the kind being checked.
  // The table's default of 0.13 lies within the 0.0 to 1.0 set here.
  if (auto range = Make<IGPRangeDomain>(quor::host::CLSID_GPRangeDomain)) {
    auto doubles = Make<IGPDataType>(quor::host::CLSID_GPDoubleType);
    range->put_MinValue(ValueFromText(doubles.get(), L"0.0").get());
    range->put_MaxValue(ValueFromText(doubles.get(), L"1.0").get());
    Hold(records_[kRefractivity].domain, As<IGPDomain>(range.get()).get());
  }
  // Lengths share one linear-unit type; each angle has its double type and
  // range. Lengths have no value domain: the composite admits a value when
  // one member admits it, so a field domain alone would refuse every length.
  const auto lengths = Make<IGPDataType>(quor::host::CLSID_LinearUnitType);
  // One row for each parameter that takes a field or a value. The limits are read only where angle
  // is true, so the lengths leave them null. The horizontal end reaches 720 while the start stops
  // at 360, which leaves room for a sweep across north: 350 to 370 keeps the start below the end,
  // while 350 to 10 would break the ordering rule for pairs.
  struct Composite {
    int32_t index;
    IGPFieldDomain* fields;
    const wchar_t* defaultText;
    bool angle;
    const wchar_t* minimum;
    const wchar_t* maximum;
  } const composites[] = {
      {kObserverElevation, fieldDomainA_.get(), L"", false, nullptr, nullptr},
      {kObserverOffset, fieldDomainB_.get(), L"1.0 Meters", false, nullptr, nullptr},
      {kSurfaceOffset, fieldDomainB_.get(), L"0.0 Meters", false, nullptr, nullptr},
      {kInnerRadius, fieldDomainB_.get(), L"", false, nullptr, nullptr},
      {kOuterRadius, fieldDomainB_.get(), L"", false, nullptr, nullptr},
      {kHorizontalStart, fieldDomainC_.get(), L"0.0", true, L"0.0", L"360.0"},
      {kHorizontalEnd, fieldDomainC_.get(), L"360.0", true, L"0.0", L"720.0"},
      {kVerticalUpper, fieldDomainC_.get(), L"90.0", true, L"-90.0", L"90.0"},
      {kVerticalLower, fieldDomainC_.get(), L"-90.0", true, L"-90.0", L"90.0"},
  };
  for (const Composite& c : composites) {
    GPZUFunc::ParamRecord& r = records_[c.index];
    auto type = As<IGPCompositeDataType>(r.dataType);
    auto domain = As<IGPCompositeDomain>(r.domain);
    // Each angle gets a double type of its own, while all the lengths point to the one linear-unit
    // type made above.
    ComPtr<IGPDataType> valuePart = c.angle ? Make<IGPDataType>(quor::host::CLSID_GPDoubleType) : lengths;
    if (domain && c.angle) {
      if (auto range = Make<IGPRangeDomain>(quor::host::CLSID_GPRangeDomain)) {
        range->put_MinValue(ValueFromText(valuePart.get(), c.minimum).get());
        range->put_MaxValue(ValueFromText(valuePart.get(), c.maximum).get());
        domain->AddDomain(As<IGPDomain>(range.get()).get());
      }
    }
    if (type && valuePart) type->AddDataType(valuePart.get());
    // Limited to angles for the reason given above the table: with a field domain as its only
    // member, a composite domain would refuse a length such as 1.0 Meters.
    if (domain && c.angle && c.fields) domain->AddDomain(As<IGPDomain>(c.fields).get());
    if (type) {
      if (auto fieldType = Make<IGPDataType>(quor::host::CLSID_FieldType)) type->AddDataType(fieldType.get());
    }
    // Comes after the member types are added, because the composite type has to know linear units
    // or doubles before it can parse a default such as 1.0 Meters or 360.0.
    if (r.dataType) Hold(r.value, ValueFromText(r.dataType, c.defaultText).get());
  }
  ComPtr<IGPDomain> booleans;
  GPFunctionBase::MakeBooleanDomain(L"3D", L"GROUND", booleans.put());
  const auto boolType = Make<IGPDataType>(quor::host::CLSID_GPBooleanType);
  const auto no = ValueFromText(boolType.get(), L"false");
  // Both switches share one domain object and one false value; Hold takes a separate reference for
  // each record.
  for (int32_t i : {kInnerIs3D, kOuterIs3D}) {
    if (booleans) Hold(records_[i].domain, booleans.get());
    if (no) Hold(records_[i].value, no.get());
  }
}

GPZUViewshed2::~GPZUViewshed2() {
  fieldDomainC_ = nullptr;
  fieldDomainB_ = nullptr;
  fieldDomainA_ = nullptr;
}

HRESULT GPZUViewshed2::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = gpzu::clsid::GPZUViewshed2;
  return S_OK;
}

namespace {

// The field object of the features for a value that names a field, so the
// observers read it per feature; other values as they are.
ComPtr<IUnknown> ResolveField(IUnknown* value, IFeatureClass* features) {
  // Three kinds of value go back unchanged: null, one that is a field object already, and one that
  // names no field.
  BString name;
  if (!value || As<IField>(value) || !GPZUViewshed::FieldNameOf(value, &name)) return ComPtr<IUnknown>(value);
  ComPtr<IFields> fields;
  LONG index = -1;
  if (features) features->get_Fields(fields.put());
  // The index stays -1 when there are no features, no field list or no field of that name. The
  // original value is then returned, and get_Field is not reached with a null list.
  if (fields) fields->FindField(name, &index);
  ComPtr<IField> field;
  if (index >= 0) fields->get_Field(index, field.put());
  return field ? As<IUnknown>(field.get()) : ComPtr<IUnknown>(value);
}


// Gives a linear unit in metres and a plain number as it stands. An empty value, a field or an
// invalid number gives 0, which the run treats as no vertical error.
double MetresOf(IUnknown* value) {
  const GPZUViewshed::PairOperand e = GPZUViewshed::ReadPairOperand(As<IGPValue>(value).get());
  return e.kind == GPZUViewshed::PairOperand::kNumber ? e.value : 0.0;
}

// The fields validation declared on the relationship table's element, when
// they are the two the table is written with.
ComPtr<IFields> RegionFieldsOf(IDataElement* element) {
  // Both names must be found; further fields do no harm. On null the caller builds the standard
  // pair with MakeRegionTableFields instead.
  ComPtr<IFields> fields;
  auto table = As<IDETable>(element);
  if (!table || FAILED(table->get_Fields(fields.put())) || !fields) return nullptr;
  LONG region = -1, observer = -1;
  fields->FindField(BString(GPZUViewshed::GetRegionFieldName()), &region);
  fields->FindField(BString(GPZUViewshed::GetObserverFieldName()), &observer);
  return region >= 0 && observer >= 0 ? fields : nullptr;
}

// Asks the objects themselves through IClone first and falls back on the data library when either
// cannot be compared that way or the comparison fails. The answer decides whether the outputs are
// moved into place or reprojected.
bool SameCoordinateSystem(ISpatialReference* a, ISpatialReference* b) {
  auto ca = As<IClone>(a), cb = As<IClone>(b);
  VARIANT_BOOL equal = VARIANT_FALSE;
  if (ca && cb && SUCCEEDED(ca->IsEqual(cb.get(), &equal))) return equal != VARIANT_FALSE;
  return quor::data::SameSpatialReference(a, b);
}

// NoData of the floating-point outputs: the above-ground raster in each run, and out_raster when
// there is a vertical error.
constexpr double kAglNoData = -3.4028234663852886e38;

}  // namespace

// Appends the data library's last error to the text, so callers clear that error before the
// operation they report on; otherwise an older cause could be quoted. A success code passed in
// becomes E_FAIL, so the result is a failure even when the caller only noticed a missing result.
HRESULT GPZUViewshed2::DataFailure(HRESULT hr, int32_t code, std::wstring text) {
  const std::wstring why = quor::FromUtf8Lossy(quor::data::LastErrorMessage());
  if (!why.empty()) text += L" " + why;
  return AddError(FAILED(hr) ? hr : E_FAIL, code, text.c_str(), messageSink());
}

// Shared by the two places where reading can fail: opening the feature class in Execute and
// collecting the observers in RunViewshed.
HRESULT GPZUViewshed2::ObserverReadFailure(HRESULT hr, const std::string& path) {
  return DataFailure(hr, 0, L"Cannot read the observer features " + quor::FromUtf8Lossy(path) + L".");
}

// Uses the host's own message 229 with the table's path filled in, both when writing the rows
// fails and when connecting the finished table does.
HRESULT GPZUViewshed2::TableWriteFailure(HRESULT hr, IDataElement* table) {
  return DataFailure(hr, 229, quor::host::HostMessage(229, {quor::FromUtf8Lossy(GPZUFunc::Utf8PathOf(table))}));
}

// Once StartExecute has been called, even if it failed, each return goes through FinishExecute.
// Keep that for any new exit.
HRESULT GPZUViewshed2::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                               IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> demValue, observerValue;
  hr = GetGeoDataset(kInRaster, demValue.put());
  if (FAILED(hr)) return FinishExecute(hr);
  hr = GetParamValueUnknown(kInObservers, observerValue.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IFeatureClass> observerClass;
  const std::string observerPath = GPZUFunc::Utf8PathOf(observerValue.get());
  // Cleared so that ObserverReadFailure can only quote an error raised by this open.
  quor::data::ClearError();
  hr = quor::data::OpenFeatureClass(observerPath, observerClass.put());
  if (FAILED(hr)) return FinishExecute(ObserverReadFailure(hr, observerPath));
  RunInputs in;
  in.observerPath = observerPath;
  ComPtr<IDataElement> outElement, aglElement, tableElement;
  GetDERasterDataset(kOutRaster, outElement.put());
  GetDERasterDataset(kOutAgl, aglElement.put());
  GetDERasterDataset(kRelationshipTable, tableElement.put());
  // Not given: no element, or one without a path.
  if (GPZUFunc::Utf8PathOf(aglElement.get()).empty()) aglElement = nullptr;
  if (GPZUFunc::Utf8PathOf(tableElement.get()).empty()) tableElement = nullptr;
  // Has to happen before the run, because RunViewshed reads the output paths back from these same
  // elements.
  for (IDataElement* e : {outElement.get(), aglElement.get(), tableElement.get()})
    if (e) GPZUFunc::QualifyOutputPath(e, env);
  BString method, type;
  GetBSTR(kAnalysisMethod, method.put());
  GetBSTR(kAnalysisType, type.put());
  // An empty keyword counts as the default, and case is ignored. Any other word selects the
  // alternative method or type.
  in.allSightLines = method.IsEmpty() || String(method.c_str()).CompareNoCase(L"ALL_SIGHTLINES") == 0;
  in.frequency = type.IsEmpty() || String(type.c_str()).CompareNoCase(L"FREQUENCY") == 0;
  ComPtr<IUnknown> verticalErrorValue;
  GetParamValueUnknown(kVerticalError, verticalErrorValue.put());
  GetDouble(kRefractivity, &in.refraction);
  // In the engine's slot order.
  const int32_t slotIndexes[GPZUViewshed::kParameterSlots] = {
      kObserverElevation, kObserverOffset, kSurfaceOffset, kHorizontalStart, kHorizontalEnd,
      kVerticalUpper,     kVerticalLower,  kInnerRadius,   kOuterRadius};
  // Owns the nine values while in.slots carries bare pointers to them, so this array must outlive
  // the call to RunViewshed. The engine tells the slots apart by position alone, so slotIndexes
  // must not be reordered.
  ComPtr<IUnknown> slotValues[GPZUViewshed::kParameterSlots];
  for (int32_t i = 0; i < GPZUViewshed::kParameterSlots; ++i) {
    GetParamValueUnknown(slotIndexes[i], slotValues[i].put());
    slotValues[i] = ResolveField(slotValues[i].get(), observerClass.get());
    in.slots[i] = slotValues[i].get();
  }
  GetBool(kInnerIs3D, &in.innerIs3D);
  GetBool(kOuterIs3D, &in.outerIs3D);
  hr = PrepareExecute(nullptr);
  if (FAILED(hr)) return FinishExecute(hr);
  OutputDebugMark("viewshed: prepared");

  // The same object must serve both as a raster dataset, which is read, and as a geodataset, from
  // which the run environment is derived.
  auto dem = As<IRasterDataset>(demValue.get());
  auto demGeo = As<IGeoDataset>(demValue.get());
  if (!dem || !demGeo) return FinishExecute(E_NOINTERFACE);
  IRasterAnalysisEnvironment* toolEnv = analysisEnvironment();
  if (!toolEnv) return FinishExecute(E_FAIL);
  // The DEM is analysed in its own coordinate system on the grid the
  // settings ask for; a requested output system is applied at the end.
  hr = GPZUViewshed::ApplyRunSettings(env, toolEnv);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<ISpatialReference> requested;
  ComPtr<IRasterAnalysisEnvironment> runEnv;
  hr = GPZUViewshed::DeriveRunEnvironment(toolEnv, demGeo.get(), requested.put(), runEnv.put());
  if (FAILED(hr)) return FinishExecute(hr);

  // These pointers are borrowed from the locals of this method; RunInputs adds no reference, so it
  // must not be kept beyond this call.
  in.requested = requested.get();
  in.environment = runEnv.get();
  in.dem = dem.get();
  in.observers = observerClass.get();
  {
    ComPtr<IUnknown> demParameter;
    if (SUCCEEDED(GetParamValueUnknown(kInRaster, demParameter.put()))) in.demPath = GPZUFunc::Utf8PathOf(demParameter.get());
  }
  in.outRaster = outElement.get();
  in.outAgl = aglElement.get();
  in.outTable = tableElement.get();
  in.verticalError = verticalErrorValue.get();
  RunOutputs out;
  // An exception is turned into a result code here, so it cannot leave a COM method and
  // FinishExecute still gets its turn.
  try {
    hr = RunViewshed(in, &out);
  } catch (...) {
    // Outside the guarded region of the run; what it made is gone already.
    hr = GPZUViewshed::ReportRunException(std::current_exception(), errorReporter(), messageSink());
  }
  if (FAILED(hr)) return FinishExecute(hr);
  // The release of the rows may still be going on when this call returns. It is handed over here,
  // and the next run waits for it in AwaitRowRelease.
  GPZUViewshed::KeepRowRelease(std::move(out.rowRelease));
  OutputDebugMark("viewshed: run");

  // A successful run can leave this null: when no observer was usable, or when the output was
  // reprojected and already saved at the element's path. There is nothing to connect then.
  if (out.raster) {
    ComPtr<IStepProgressor> progressor;
    if (cancelTracker() && SUCCEEDED(cancelTracker()->get_Progressor(progressor.put())) && progressor)
      progressor->put_Message(BString(ModuleText(3475)));
    hr = ConnectOutRDSToDERDS(out.raster.get(), outElement.get());
    if (FAILED(hr)) return FinishExecute(hr);
  }
  if (out.agl && aglElement) {
    hr = ConnectOutRDSToDERDS(out.agl.get(), aglElement.get());
    if (FAILED(hr)) return FinishExecute(hr);
  }
  if (out.table && tableElement) {
    hr = ConnectOutTableToDETable(out.table.get(), tableElement.get());
    if (FAILED(hr)) return FinishExecute(TableWriteFailure(hr, tableElement.get()));
  }
  OutputDebugMark("viewshed: outputs connected");
  if (messageSink()) {
    if (!outputNote_.IsEmpty()) errorReporter()->AddTextMessage(0, 0, outputNote_, messageSink());
    if (!aglNote_.IsEmpty()) errorReporter()->AddTextMessage(0, 0, aglNote_, messageSink());
  }
  return FinishExecute(S_OK);
}

// Returns success with empty outputs when there are no observers to analyse. Each return must go
// through fail or succeed, as the cleanup object acts on the result they record.
HRESULT GPZUViewshed2::RunViewshed(const RunInputs& in, RunOutputs* out) {
  out->raster = nullptr;
  out->agl = nullptr;
  out->table = nullptr;
  // The last run's scratch files are gone before this run makes its own.
  GPZUViewshed::AwaitRowRelease();
  // Starts as a failure, so an exception that leaves this method counts as one without any further
  // step. It watches the output slots by address and so sees whatever they hold at the end.
  GPZUViewshed::OutputCleanup cleanup{E_FAIL, {&out->raster, &out->agl}, &out->table, {}};
  // Turns a success code into E_FAIL, because some checks fail on a null pointer although the call
  // before them reported success.
  auto fail = [&](HRESULT hr) { return cleanup.hr = FAILED(hr) ? hr : E_FAIL; };
  auto succeed = [&](HRESULT hr) { return cleanup.hr = hr; };
  IRasterAnalysisEnvironment* env = in.environment;
  ITrackCancel* cancel = cancelTracker();

  const double verticalError = MetresOf(in.verticalError);
  ComPtr<IRaster> raster;
  // The initial code also covers a dataset without IRasterDataset2, so a missing interface and a
  // failed CreateFullRaster both lead to the default raster.
  HRESULT hr = E_NOINTERFACE;
  if (auto full = As<IRasterDataset2>(in.dem)) hr = full->CreateFullRaster(raster.put());
  if (FAILED(hr)) hr = in.dem->CreateDefaultRaster(raster.put());
  if (FAILED(hr) || !raster) return fail(hr);
  auto props = As<IRasterProps>(raster.get());
  if (!props) return fail(E_NOINTERFACE);

  // True when no output system was requested or the requested one equals the system of the
  // analysis. It affects the path each output is made at and whether the run ends in a move or a
  // reprojection.
  bool inPlace = true;
  if (in.requested) {
    ComPtr<ISpatialReference> analysed;
    env->get_OutSpatialReference(analysed.put());
    inPlace = SameCoordinateSystem(in.requested, analysed.get());
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
  int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  ApplyPPF(threads);
  static_thread_pool::SetThreadLimit(threads);
  // Read once here; the grouping takes it over.
  std::optional<double> highest;
  {
    GEOUTIL_AutoMsg shown(ModuleText(3010).c_str(), cancel, true);
    double value = 0.0;
    if (GPZUViewshed::HighestValueOf(in.demPath, threads, &value)) {
      highest = value;
    } else {
      // Without a directly read maximum the raster's statistics are requested instead, and a
      // failure there ends the run. highest stays empty in that case, and the grouping receives it
      // empty. Both happen before the raster is matched to the grid of the settings.
      ComPtr<IRasterStatistics> stats;
      hr = GEOUTIL_GetRasterStatistics(As<IRasterBandCollection>(raster.get()).get(), 0, stats.put(), nullptr, false,
                                       true);
      if (FAILED(hr)) return fail(hr);
    }
  }
  OutputDebugMark("viewshed: highest value");
  ComPtr<IUnknown> maskDataset;
  env->get_Mask(maskDataset.put());
  hr = GEOUTIL_MatchRasterPropsToSettings(raster.get(), env, true);
  if (FAILED(hr)) return fail(hr);
  // 1-, 2- and 4-bit cells are read as bytes.
  rstPixelType demType = PT_UNKNOWN;
  // Relies on the enumeration numbering the sub-byte types below PT_UCHAR; bytes and wider types
  // keep their own type.
  props->get_PixelType(&demType);
  if (demType < PT_UCHAR) props->put_PixelType(PT_UCHAR);
  ComPtr<IRaster> mask;
  {
    // maskDataset is needed only for the flag of this message; PrepareRunMask gets the mask from
    // env by itself.
    GEOUTIL_AutoMsg shown(ModuleText(3012).c_str(), cancel, GEOUTIL_IsFeatureDataset(maskDataset.get()) != 0);
    hr = GPZUViewshed::PrepareRunMask(env, mask.put());
    if (FAILED(hr)) return fail(hr);
  }

  // Runs after the raster has been matched to the settings, since both this conversion and the
  // collecting below work against that raster.
  GPZUViewshed::ObserverParameters parameters =
      GPZUViewshed::ConvertViewshedParameterUnits(in.observers, raster.get(), in.slots, in.innerIs3D, in.outerIs3D);
  std::unique_ptr<ObserverGroups> observers = GPZUViewshed::CollectObservers(in.observers, raster.get(), parameters);
  if (observers && !observers->readFailure.empty()) {
    // Places the reader's text in the data library's last error, from where ObserverReadFailure
    // picks it up for the message.
    quor::data::Fail(E_FAIL, observers->readFailure);
    return fail(ObserverReadFailure(E_FAIL, in.observerPath));
  }
  // Finding no observers is a warning and a success, unlike a failed read above. The outputs stay
  // null and Execute connects nothing.
  if (!observers || observers->observers.empty()) {
    errorReporter()->AddMessage(quorGPMessageTypeWarning, 10471, messageSink());
    return succeed(S_OK);
  }
  if (Cancelled()) return fail(E_ABORT);
  // The severity is asked of the whole message list, so an error added before this point stops the
  // run as well. Without a list there is no severity to ask for, and any message from the
  // collecting, even a warning, ends the run.
  if (messageSink()) {
    for (const auto& m : observers->messages)
      errorReporter()->AddTextMessage(m.type, m.code, BString(m.text.c_str()), messageSink());
    int32_t worst = 0;
    messageSink()->get_MaxSeverity(&worst);
    if (worst >= quorGPMessageTypeError) return fail(E_FAIL);
  } else if (!observers->messages.empty()) {
    return fail(E_FAIL);
  }

  const GPZUViewshed::AnalysisChoice choice = GPZUViewshed::ChooseAnalysisMode(
      in.frequency, in.allSightLines, verticalError, observers->observers.size());
  if (choice.errorCode) {
    errorReporter()->AddMessage(quorGPMessageTypeError, choice.errorCode, messageSink());
    return fail(E_FAIL);
  }
  // Either each observer gets its own bit or the group shares a tally code, never both. This has
  // to be settled before the observers go to SubdivideObservers.
  if (choice.mode == GPZUViewshed::kModeObservers) observers->AssignObserverBits();
  else observers->SetTallyCode(choice.tallyCode);
  const GPZUViewshed::OutputPixelChoice pixel =
      GPZUViewshed::ChooseOutputPixelType(choice.mode, observers->observers.size());

  std::shared_ptr<IGeodesicViewshedOp> op;
  std::string tempPaths[2];  // where out_raster and out_agl_raster are made
  // Decides three things together: whether the operator gets a random generator, the cell type of
  // out_raster, and the bands of the above-ground raster. With an error of 0 that is the pixel
  // type chosen above and 1 band; with 2.5 it is PT_FLOAT with kAglNoData and 3 bands.
  const bool withError = choice.verticalError > 0.0;
  try {
    GPZUViewshed::SubdivideInputs sub;
    sub.analysisMode = choice.mode;
    sub.outputPixelType = pixel.pixelType;
    sub.threadCount = threads;
    sub.messages = messageSink();
    sub.analysisDataset = in.dem;
    sub.demPath = in.demPath;
    sub.highest = highest;
    sub.analysisRaster = raster.get();
    sub.mask = mask.get();
    sub.observers = observers.get();
    sub.allSightLines = in.allSightLines;
    sub.frequency = in.frequency;
    sub.refraction = in.refraction;
    sub.cancel = cancel;
    OutputDebugMark("viewshed: observers read");
    op = GPZUViewshed::SubdivideObservers(sub);
    OutputDebugMark("viewshed: observers grouped");
    // Several outcomes meet here. If grouping left no observers, the run ends with the same
    // warning and success as above; if an operator exists or the tool was cancelled, it is an
    // abort; a null operator without cancellation gets the explanatory error.
    if (!op || op->IsCancelled()) {
      if (observers->observers.empty()) {
        errorReporter()->AddMessage(quorGPMessageTypeWarning, 10471, messageSink());
        return succeed(S_OK);
      }
      if (op || Cancelled()) return fail(E_ABORT);
      // Nothing was cancelled: the areas the observers see could not be
      // formed, from a radius or a horizon that is no usable distance.
      const std::wstring text =
          L"The area the observers see cannot be formed: the outer radius, or the horizon that stands for it with "
          L"a refractivity coefficient of " + std::to_wstring(in.refraction) +
          L", is no usable distance. Give an outer radius of at most 20037508 Meters; a coefficient at or above 1 "
          L"bends sight lines around the earth and leaves no horizon.";
      return fail(AddError(E_FAIL, 0, text.c_str(), messageSink()));
    }
    if (withError) {
      ComPtr<IGPRandomNumberGenerator> generator;
      GPFunctionBase::GetRandomNumberGenerator(environment(), generator.put());
      op->SetVerticalError(choice.verticalError, generator.get());
    }
    std::string path;
    // With inPlace this dataset is later moved to the final path by CommitOutput. Otherwise it is
    // only the source of the reprojection and is deleted afterwards.
    if (FAILED(hr = GPZUViewshed::OutputPath(in.outRaster, inPlace, L"vs", &path))) return fail(hr);
    tempPaths[0] = path;
    hr = GPZUViewshed::CreateOutput(path, env, 1, withError ? PT_FLOAT : static_cast<rstPixelType>(pixel.pixelType),
                      withError ? kAglNoData : pixel.noData, &out->raster);
    if (FAILED(hr)) return fail(hr);
    if (in.outAgl) {
      if (FAILED(hr = GPZUViewshed::OutputPath(in.outAgl, inPlace, L"agl", &path))) return fail(hr);
      tempPaths[1] = path;
      hr = GPZUViewshed::CreateOutput(path, env, withError ? 3 : 1, PT_FLOAT, kAglNoData, &out->agl);
      if (FAILED(hr)) return fail(hr);
    }
    ComPtr<IRaster> outRaster, aglRaster;
    if (FAILED(hr = GPZUViewshed::RasterOnGrid(out->raster.get(), env, &outRaster))) return fail(hr);
    if (out->agl && FAILED(hr = GPZUViewshed::RasterOnGrid(out->agl.get(), env, &aglRaster))) return fail(hr);
    // The operator needs both datasets and their rasters before CreateAglRaster and Run; the
    // above-ground pair is null when that output was not asked for.
    op->SetRasters(out->raster.get(), outRaster.get(), out->agl.get(), aglRaster.get());
    if (out->agl) op->CreateAglRaster();
    OutputDebugMark("viewshed: outputs made");
    op->Run();
    OutputDebugMark("viewshed: passes done");
  } catch (...) {
    // The exception is kept first, so that the groups and the operator, which was given the output
    // rasters, can be let go before it is turned into a message and a result code.
    auto failure = std::current_exception();
    observers->groups.clear();
    op.reset();
    return fail(GPZUViewshed::ReportRunException(failure, errorReporter(), messageSink()));
  }
  // Run gives back nothing that is read here, so a cancelled analysis shows only through these
  // checks. Without them a partly filled raster would be passed on as a result.
  if (op->IsCancelled() || Cancelled()) return fail(E_ABORT);
  if (observers->groups.size() == 1) {
    // A write the disk refuses fails the run in its own words, naming the
    // output, not in the library's.
    hr = quor::data::WriteWatched(GPZUFunc::Utf8PathOf(in.outRaster), [&] {
      // The second output is written only if the first succeeded, so the code returned belongs to
      // the first write that failed.
      HRESULT written = op->WriteFirstOutput();
      if (SUCCEEDED(written) && out->agl) written = op->WriteSecondOutput();
      return written;
    });
    if (FAILED(hr)) return fail(hr);
  }
  OutputDebugMark("viewshed: outputs written");
  // Must be taken before the operator is reset, as it is asked of the operator itself.
  out->rowRelease = op->TakeRowRelease();
  op.reset();
  OutputDebugMark("viewshed: operator gone");

  if (choice.mode == GPZUViewshed::kModeObservers && in.outTable) {
    // Fields declared during validation are preferred. The chained test below creates the standard
    // fields only when these are missing, and the dataset name only when fields are at hand.
    ComPtr<IFields> fields = RegionFieldsOf(in.outTable);
    ComPtr<IName> name;
    if ((!fields && FAILED(hr = GPZUViewshed::MakeRegionTableFields(fields.put()))) ||
        FAILED(hr = quor::data::CreateDatasetName(GPZUFunc::Utf8PathOf(in.outTable), quorDTTable, name.put())))
      return fail(hr);
    // TableWriteFailure quotes the last error, so one left by an earlier call must not linger.
    quor::data::ClearError();
    hr = GPZUViewshed::WriteRegionTable(out->raster.get(), fields.get(), name.get(), environment(),
                                        observers->observersByObjectId, &out->table);
    if (FAILED(hr)) return fail(TableWriteFailure(hr, in.outTable));
  }

  if (!inPlace) {
    // Reprojecting takes memory of its own: the rows are gone first.
    if (out->rowRelease.joinable()) out->rowRelease.join();
    struct Save {
      ComPtr<IRasterDataset>* slot;
      IDataElement* element;
    } const saves[] = {{&out->raster, in.outRaster}, {&out->agl, in.outAgl}};
    for (const Save& s : saves) {
      if (!*s.slot || !s.element) continue;
      hr = GPZUViewshed::SaveInCoordinateSystem(utilities(), environment(), s.element, s.slot->get(), in.requested,
                                                messageSink());
      if (FAILED(hr)) return fail(hr);
      // The slot is about to be emptied and cleanup can no longer reach the result through it, so
      // the saved path is noted for it instead.
      cleanup.saved.push_back(GPZUFunc::Utf8PathOf(s.element));
      // What the slot still holds is the dataset in the analysed system, which has served its
      // purpose once the reprojected copy is saved.
      if (auto ds = s.slot->As<IDataset>()) ds->Delete();
      *s.slot = nullptr;
    }
  }

  // Placed after the reprojection, so the table belongs to the dataset the user receives, and
  // before the move below. The local reference ends with this block; if it lived on, the dataset
  // could not be closed there.
  if (choice.mode == GPZUViewshed::kModeObservers) {
    // The saved output is a new dataset; it is opened again to take its table.
    ComPtr<IRasterDataset> final = out->raster;
    if (!final && FAILED(hr = quor::data::OpenRasterDataset(GPZUFunc::Utf8PathOf(in.outRaster), true, final.put()))) return fail(hr);
    auto edit = final.As<IRasterDatasetEdit2>();
    if (!edit) return fail(quor::data::Fail(E_NOINTERFACE, "The output raster cannot take an attribute table"));
    if (FAILED(hr = edit->BuildAttributeTable(VARIANT_TRUE))) return fail(hr);
  }
  // Each output is closed, moved from its temporary path to the final one and opened again. The
  // three steps cannot change places.
  if (inPlace) {
    struct Made {
      ComPtr<IRasterDataset>* slot;
      IDataElement* element;
      const std::string& temp;
    } const made[] = {{&out->raster, in.outRaster, tempPaths[0]}, {&out->agl, in.outAgl, tempPaths[1]}};
    for (const Made& m : made) {
      if (!*m.slot || !m.element) continue;
      const std::string& temp = m.temp;
      const std::string final = GPZUFunc::Utf8PathOf(m.element);
      // Closed first: the data library writes its side files on closing.
      *m.slot = nullptr;
      // Noted before the move, because the slot is already empty and cleanup would otherwise know
      // nothing of the temporary dataset if CommitOutput fails.
      cleanup.saved.push_back(temp);
      if (FAILED(hr = GPZUViewshed::CommitOutput(temp, final)))
        return fail(AddError(hr, 0, quor::FromUtf8Lossy(quor::data::LastErrorMessage()).c_str(), messageSink()));
      // The data now lies at the final path, so the same entry is changed rather than a second one
      // added.
      cleanup.saved.back() = final;
      // Opened again so that Execute gets a live dataset to connect to the output element.
      if (FAILED(hr = quor::data::OpenRasterDataset(final, false, m.slot->put()))) return fail(hr);
    }
  }
  OutputDebugMark("viewshed: outputs in place");
  // Must stay the last step: until here the recorded result is still a failure, and cleanup treats
  // the outputs accordingly.
  return succeed(S_OK);
}
