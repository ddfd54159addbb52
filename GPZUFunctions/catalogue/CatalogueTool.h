#pragma once
// GPZUCatalogueTool: the base of the catalogue's thin tools. A thin tool is
// one row (class name, class ID, tool name, Create code, record table and
// created check) and a Run that reads its parameters and calls one method of
// one host operator; the constructor and the frame of Execute are here:
//
//   Execute: no values E_POINTER; the created check E_FAIL; DialogStartup;
//   ValidateFromExecute; Run (reads, operator by class ID, output names,
//   PrepareExecute, the method, the connection); FinishExecute on every path.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/GPZUMathBase.h"

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace GPZUFunc {

// What the created check of Execute tests.
enum class CreatedCheck { Converter, Library, None };

struct CatalogueRow {
  const wchar_t* className;
  CLSID clsid;
  const wchar_t* toolName;
  int32_t createCode;
  const ParamRecord* records;
  int32_t recordCount;
  CreatedCheck check;
};

// The row of a thin tool: class "GPZU<Name>", its class ID, the tool name
// GPZUFuncCons::c_<Name>, the Create code, the records (counted from the
// array) and the created check.
#define GPZU_CATALOGUE_ROW(Name, Guid, CreateCode, Records, Check)                                             \
  constexpr GPZUFunc::CatalogueRow k##Name##Row {                                                              \
    L"GPZU" #Name, quor::MakeGuid(Guid), GPZUFuncCons::c_##Name, CreateCode, Records,                          \
        static_cast<int32_t>(std::size(Records)), GPZUFunc::CreatedCheck::Check                                \
  }

inline constexpr IID kNeighborhoodKind = quor::MakeGuid("{9274C2B4-6DAA-4380-9860-A07B4AD0A71F}");
inline constexpr CLSID kNeighborhoodDomain = quor::MakeGuid("{254C70FC-F9F5-4BAF-A039-0C5CD3733805}");
inline constexpr IID kNeighborhoodDomainKind = quor::MakeGuid("{CBCC6A15-5AB8-47C3-B27C-EBA6DCD754CA}");
inline constexpr CLSID CLSID_LongType = quor::MakeGuid("{B680A910-7C41-4F40-A6E7-14B921265D86}");
inline constexpr IID kLongKind = quor::MakeGuid("{EAC01FC1-A5F1-4AAB-83A6-C14A12AA3AD7}");
// A field of an input: its kind, domain class and domain kind.
inline constexpr IID kFieldKind = quor::MakeGuid("{A60642F3-A6CC-472C-AAED-1BD5C0248E1F}");
inline constexpr CLSID kFieldDomain = quor::MakeGuid("{D7FFAFF1-5990-4828-8263-AA93C1C0BD6A}");
inline constexpr IID kFieldDomainKind = quor::MakeGuid("{638026F2-F9C4-4A39-A6C6-6932A0D51FE3}");

inline constexpr IID kFeaturesKind = quor::MakeGuid("{4CE720E4-8F20-4F20-97E8-88F73539C4DC}");

// Records of the catalogue tables.
// Input features (a raster or feature input) and a field of them.
constexpr ParamRecord FeaturesRecord(const wchar_t* name, uint32_t label, int32_t kind = 0) {
  return {name, label, nullptr, 0, kind, VARIANT_TRUE, &CLSID_CompositeInputType, &kFeaturesKind,
          &CLSID_GeoDataDomain, &uuidof<IGPCompositeDomain>(), nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
// A record with its default value, or under another name and label.
constexpr ParamRecord WithDefault(ParamRecord r, const Variant* value) {
  r.defaultValue = value;
  return r;
}
constexpr ParamRecord Named(ParamRecord r, const wchar_t* name, uint32_t label) {
  r.name = name;
  r.labelId = label;
  return r;
}
// An optional feature-class output.
constexpr ParamRecord FeatureOutputRecord(const wchar_t* name, uint32_t label, double number = 0.0,
                                          uint32_t category = 0) {
  return {name, label, nullptr, 1, 1, VARIANT_TRUE, &quor::host::CLSID_DEFeatureClassType, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, 0, number, category};
}
// The cell size of an output made from features.
constexpr ParamRecord OutputCellSizeRecord() {
  ParamRecord r = CellSizeRecord();
  r.labelId = 3004;
  return r;
}
inline constexpr CLSID kFileType = quor::MakeGuid("{C486AA07-9027-4D78-88FC-4A7A940BB367}");
inline constexpr IID kFileKind = quor::MakeGuid("{5CEA7586-5550-418A-A6CB-9B8E67133C43}");
inline constexpr CLSID kFileDomain = quor::MakeGuid("{3EDC8E3A-FF87-47E1-AF34-09BB4CB22DA9}");
// A file; direction 0 in, 1 out; kind 0 required, 1 optional.
constexpr ParamRecord FileRecord(const wchar_t* name, uint32_t label, int32_t direction, int32_t kind) {
  return {name, label, nullptr, direction, kind, VARIANT_TRUE, &kFileType, &kFileKind, &kFileDomain,
          &uuidof<IGPFileDomain>(), nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
constexpr ParamRecord FieldRecord(const wchar_t* name, uint32_t label, uint32_t dependencies) {
  return {name, label, nullptr, 0, 0, VARIANT_TRUE, &CLSID_FieldType, &kFieldKind,
          &kFieldDomain, &kFieldDomainKind, nullptr, nullptr, nullptr, nullptr, dependencies, 0.0, 0};
}
constexpr ParamRecord NeighborhoodRecord(uint32_t label, uint32_t dependencies) {
  return {L"neighborhood", label, nullptr, 0, 1, VARIANT_TRUE, &CLSID_NeighborhoodType,
          &kNeighborhoodKind, &kNeighborhoodDomain, &kNeighborhoodDomainKind, nullptr, nullptr, nullptr, nullptr,
          dependencies, 0.0, 0};
}
constexpr ParamRecord LongRecord(const wchar_t* name, uint32_t label, int32_t kind, bool numericDomain) {
  return {name, label, nullptr, 0, kind, VARIANT_TRUE, &CLSID_LongType, &kLongKind,
          numericDomain ? &CLSID_NumericDomain : nullptr, numericDomain ? &uuidof<IGPNumericDomain>() : nullptr,
          nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}

}  // namespace GPZUFunc

class GPZUCatalogueTool;

namespace GPZUFunc {
// Raster inputs only, never a constant: the raster domain (first flag as
// given) on each of these records that the tool has.
void RasterOnlyDomains(GPZUCatalogueTool& tool, std::initializer_list<int> indexes, VARIANT_BOOL first);
// Raster or feature inputs (features are burnt on the analysis grid by the
// operator's input preparation): the domain that admits both.
void RasterOrFeatureDomains(GPZUCatalogueTool& tool, std::initializer_list<int> indexes);
}  // namespace GPZUFunc

class GPZUCatalogueTool : public GPZUFuncBase {
 public:
  // The constructor's steps after the tool base's own: Create with the
  // row's tool name, the records, then the tool's domain setters
  // (SetDomains of the derived class, called by it).
  GPZUCatalogueTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer);
  ~GPZUCatalogueTool() override;

  const wchar_t* GetClassName() const override { return row_.className; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                  IGPMessages* messages) final;

  const GPZUFunc::CatalogueRow& row() const { return row_; }

 protected:
  // From the parameter reads to the connection; the code reached.
  virtual HRESULT Run() = 0;

  // The operator by class ID, told its one output and prepared.
  template <class I>
  HRESULT MakeOperator(REFCLSID clsid, IDataElement* output, quor::ComPtr<I>* op) {
    return GPZUFunc::MakeOperator(*this, clsid, output, op);
  }
  // The thread count a tool hands its operator: the processors this
  // machine has, adjusted by the parallel processing factor.
  int32_t ThreadCount();
  // The same set as the operator's own thread count (after PrepareExecute).
  HRESULT HandThreadCount(IUnknown* op) { return GPZUFunc::SetOperatorThreadCount(*this, op); }
  // The method's result connected to the output when the method succeeded.
  HRESULT Connect(HRESULT method, quor::ComPtr<IGeoDataset>& result, IDataElement* output);
  // The operator of class `clsid` told its one output and prepared, then
  // call(op, out result) and the result connected to the output.
  template <class I, class Call>
  HRESULT RunOperator(REFCLSID clsid, IDataElement* output, Call call) {
    quor::ComPtr<I> op;
    HRESULT hr = MakeOperator(clsid, output, &op);
    if (FAILED(hr)) return hr;
    quor::ComPtr<IGeoDataset> result;
    hr = call(op.get(), result.put());
    return Connect(hr, result, output);
  }
  // The whole Run of a tool that hands the rasters of parameters `inputs`
  // to one method whose result is the output of parameter `output`:
  // call(op, rasters, out result), rasters in the order of `inputs`.
  template <class I, class Call>
  HRESULT RunOnRasters(REFCLSID clsid, std::initializer_list<int32_t> inputs, int32_t output, Call call) {
    std::vector<quor::ComPtr<IGeoDataset>> rasters;
    for (int32_t index : inputs) {
      HRESULT hr = S_OK;
      rasters.push_back(InputRaster(index, &hr));
      if (FAILED(hr)) return hr;
    }
    auto element = OutputElement(output);
    return RunOperator<I>(clsid, element.get(),
                          [&](I* op, IGeoDataset** result) { return call(op, rasters, result); });
  }

  // The features of parameter index seen with the field of parameter
  // fieldIndex (a feature-class descriptor), as the operators read them.
  quor::ComPtr<IGeoDataset> GetGeoDatasetAndField(int32_t index, int32_t fieldIndex, HRESULT* hr);

  // Readers whose failure the tools ignore: the value stays as given.
  quor::ComPtr<IGeoDataset> InputRaster(int32_t index, HRESULT* hr);
  // A raster or features; features bound to the field of parameter
  // fieldIndex (their object ids when it is empty or -1).
  quor::ComPtr<IGeoDataset> InputData(int32_t index, int32_t fieldIndex, HRESULT* hr);
  quor::ComPtr<IDataElement> OutputElement(int32_t index);
  // An optional output: null when it was left empty (its element has no path).
  quor::ComPtr<IDataElement> WantedOutput(int32_t index);
  // The path a file (or dataset) parameter names; empty when none.
  std::wstring PathParam(int32_t index);
  VARIANT_BOOL BoolOr(int32_t index, VARIANT_BOOL fallback);
  int32_t StatisticCode(int32_t index);
  // The neighborhood parameter as the host's neighborhood object; a text
  // value becomes one (its reason stays with it when it describes none),
  // an empty one stays null (the operator's 3 x 3 rectangle).
  quor::ComPtr<IUnknown> NeighborhoodObject(int32_t index);

 private:
  const GPZUFunc::CatalogueRow& row_;
};
