#pragma once
// The fuzzy membership value and the rescale transformation-function value:
// a function type with its parameters, parsed from text so that a command
// line can give them.
//
//   membership:      "TYPE [p1 [p2]]"                  GAUSSIAN 10 0.5
//   transformation:  "TYPE [p1 [p2 [p3 [lower [below [upper [above]]]]]]]"
//                    LINEAR 0 100 # 5 NODATA
//
// TYPE is a keyword of the function list; "#" (or a missing word) leaves an
// entry at its default: membership and transformation parameters then follow
// the input raster's statistics, thresholds and replacements stay unset.
#include "platform/basalt/string.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"

#include <cstdint>

// ---- the fuzzy membership value
struct IGPFuzzyFunction : IUnknown {
  QUOR_IID("{BA5D5797-3E56-423D-9FFC-57090BD6CA33}");
  // The type code (1 GAUSSIAN ... 7 LINEAR), as the defaults take it.
  virtual HRESULT get_FunctionType(int32_t* type) = 0;
  // Makes an empty value GAUSSIAN with both parameters following defaults.
  virtual HRESULT Initialize() = 0;

 protected:
  ~IGPFuzzyFunction() = default;
};

struct IGPFuzzyParameters : IUnknown {
  QUOR_IID("{BF7314DB-C1E1-4A61-87C8-87E9CE7BE6AC}");
  // The type as a long value and p1, p2 as double values (empty when they
  // follow their defaults and none has been computed).
  virtual HRESULT GetParameterValues(IGPValue** type, IGPValue** p1, IGPValue** p2) = 0;
  virtual HRESULT PutParameterValues(IGPValue* type, IGPValue* p1, IGPValue* p2) = 0;
  // E_FAIL when a parameter has no number yet.
  virtual HRESULT GetParameters(int32_t* type, double* p1, double* p2) = 0;
  // The defaults of the type for the raster value (a dataset path): double
  // values in p1 and p2; the raster's statistics fix them.
  virtual HRESULT GetDefaultParameters(int32_t type, IGPValue* raster, IGPValue** p1, IGPValue** p2) = 0;
  // -1 for a parameter that follows its default.
  virtual HRESULT GetFollowsDefault(VARIANT_BOOL* p1, VARIANT_BOOL* p2) = 0;

 protected:
  ~IGPFuzzyParameters() = default;
};

// What the membership data type answers for the tool base's type check.
struct IGPFuzzyFunctionType : IUnknown {
  QUOR_IID("{A27E1FDF-25C8-428E-B1B1-CAC965BAFCC1}");

 protected:
  ~IGPFuzzyFunctionType() = default;
};

// ---- the rescale transformation-function value
struct IGPTransformationFunctionValue : IUnknown {
  QUOR_IID("{333CD08E-E094-4A3D-8F7C-040A8413FE18}");
  // Makes an empty value LINEAR with everything following defaults.
  virtual HRESULT Initialize() = 0;

 protected:
  ~IGPTransformationFunctionValue() = default;
};

struct IGPTransformationFunction : IUnknown {
  QUOR_IID("{B6711D95-C2D4-4417-8EFA-A0ECD382A44D}");
  // Fills parameters that follow their defaults from the raster's
  // statistics and checks them; the message is informative or an error
  // (then the answer is E_FAIL). fromExecute and env are not used here.
  virtual HRESULT Validate(IGPValue* raster, IGPValue* fromScale, IGPValue* toScale, VARIANT_BOOL fromExecute,
                           IUnknown* env, IGPMessage** message) = 0;
  // Replacements are VT_EMPTY when not given, a double, or the text
  // "NODATA". The text is the value's own.
  virtual HRESULT GetFunction(int32_t* type, double* lower, VARIANT* below, double* upper, VARIANT* above,
                              double* p1, double* p2, double* p3, BSTR* text) = 0;
  // -1 for an entry that takes its default; the reserved outputs are the
  // three parameters' flags and 0.
  virtual HRESULT GetFollowsDefault(VARIANT_BOOL* lower, VARIANT_BOOL* below, VARIANT_BOOL* upper,
                                    VARIANT_BOOL* above, VARIANT_BOOL* r1, VARIANT_BOOL* r2, VARIANT_BOOL* r3,
                                    VARIANT_BOOL* r4) = 0;
  // A raster whose statistics stand for the input's; S_FALSE and null here.
  virtual HRESULT get_StatisticsRaster(IUnknown** raster) = 0;
  // The magnitude the unbounded functions keep within.
  virtual HRESULT GetLimit(double low, double high, double fromScale, double toScale, int32_t reserved,
                           double* limit) = 0;

 protected:
  ~IGPTransformationFunction() = default;
};

struct IGPTransformationFunctionType : IUnknown {
  QUOR_IID("{182B9B8A-9919-4C64-BC54-6CB0DD9B5B5D}");

 protected:
  ~IGPTransformationFunctionType() = default;
};

namespace quor::host {

inline constexpr CLSID CLSID_GPFuzzyFunctionType = MakeGuid("{1C41D01D-23E1-4C2A-B0EF-44EE6DFB0AE8}");
inline constexpr CLSID CLSID_GPTransformationFunctionType = MakeGuid("{A4709B44-44FF-44D3-88F2-E2990F8E4149}");

// The keyword lists, in type-code order from 1 (the transformation list
// has 13 entries).
inline constexpr const wchar_t* kFuzzyFunctionKeywords = L"GAUSSIAN,SMALL,LARGE,NEAR,MSSMALL,MSLARGE,LINEAR";
inline constexpr const wchar_t* kTransformationKeywords =
    L"GAUSSIAN,SMALL,LARGE,NEAR,MSSMALL,MSLARGE,LINEAR,SYMMETRICLINEAR,EXPONENTIAL,LOGARITHM,POWER,"
    L"LOGISTICGROWTH,LOGISTICDECAY";

// Registers both data types with BsCreateInstance (done at load as well);
// a library that only creates them by class ID calls it to stay linked.
bool RegisterFuzzyValueClasses();

// The data types by class ID; null for other IDs. MakeDataType knows the
// common types only.
ComPtr<IGPDataType> MakeFuzzyDataType(REFCLSID clsid);

}  // namespace quor::host
