#pragma once
// Reclassify, Lookup, ReclassByTable, ReclassByASCIIFile and Slice: new cell
// values through the host's reclass operator. Reclassify reads its remap
// from the remap parameter (rebuilt by validation as the input changes) and
// warns when the remap leaves the input's minimum or maximum uncovered
// while uncovered values are to become NoData.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace GPZUFunc {

// A remap entry's bounds, as the range check reads them.
struct RemapBounds {
  double low = 0.0;
  double high = 0.0;
};

// Which ends of the input's range no entry covers. Both ends are
// inclusive; a single value (low == high) covers only itself exactly.
struct RangeCoverage {
  bool minimumCovered = false;
  bool maximumCovered = false;
};
RangeCoverage CheckRangeCoverage(std::span<const RemapBounds> entries, double minimum, double maximum);

// The warnings 3402 and 3403 with the number written to 17 digits.
std::wstring RangeWarningText(uint32_t stringId, double value);

// The smallest and largest number of a table's field; none when the field
// is missing or holds no number.
std::optional<std::pair<double, double>> FieldMinMax(ITable* table, const wchar_t* field);

}  // namespace GPZUFunc

class GPZUReclassify final : public GPZUFuncBase {
 public:
  explicit GPZUReclassify(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUReclassify"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT UpdateDefaultOutputName(int32_t index, IArray* inputs, IArray* values, const wchar_t* workspace,
                                  IGPEnvironmentManager* env) override;
  HRESULT UpdateField(int32_t index, IArray* values, VARIANT_BOOL update, IGPMessages* messages) override;
  HRESULT CheckEmptyParameter(int32_t index, IGPValue* value, IGPMessages* messages) override;

 private:
  // S_OK to go on; a failure ends the run.
  HRESULT CheckRange(IUnknown* input, const BString& field, IUnknown* remap, IGPMessages* messages);
};

class GPZULookup final : public GPZUFuncBase {
 public:
  explicit GPZULookup(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZULookup"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUReclassByTable final : public GPZUFuncBase {
 public:
  explicit GPZUReclassByTable(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUReclassByTable"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUReclassByASCIIFile final : public GPZUFuncBase {
 public:
  explicit GPZUReclassByASCIIFile(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUReclassByASCIIFile"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUSlice final : public GPZUFuncBase {
 public:
  explicit GPZUSlice(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUSlice"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};
