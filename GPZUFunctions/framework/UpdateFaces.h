#pragma once
// Faces of host values that the validation updates and the remap builder
// read and the host layer does not offer yet: a value that answers one is
// used as it comes; without it the update does nothing, as it does when a
// host call fails.
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include <cstdint>

namespace GPZUFunc {

// A neighborhood's own check, its cell-size link and its sizing.
struct INeighborhoodCheck : IUnknown {
  QUOR_IID("{5C0E1A52-7B3D-4F0E-9C61-2E8A4D7B1F30}");
  virtual HRESULT get_CheckFlag(VARIANT_BOOL* flag) = 0;
  // 0 when good; -1 to -6 name the problem.
  virtual HRESULT get_CheckCode(int32_t* code) = 0;
  // Size and unit code; the unit is passed in holding 1.
  virtual HRESULT ReadSize(double* size, int32_t* units) = 0;
  virtual HRESULT SetSize(double size, int32_t units) = 0;
  virtual HRESULT put_CellSizeFlag(VARIANT_BOOL flag) = 0;
  virtual HRESULT put_CellSize(double size) = 0;
  // 0 when the neighborhood took new values; extent may be null.
  virtual HRESULT Adapt(double cellSize, IUnknown* extent, int32_t* result) = 0;

 protected:
  ~INeighborhoodCheck() = default;
};

struct ITimeConfigurationKind : IUnknown {
  QUOR_IID("{9640EF63-E67C-4BE3-870F-2A2B16FBEC92}");
  virtual HRESULT get_Kind(int32_t* kind) = 0;

 protected:
  ~ITimeConfigurationKind() = default;
};

struct ITimeConfiguration : IUnknown {
  QUOR_IID("{E7E1B983-1863-4A1B-AA19-4B831E950F89}");
  virtual HRESULT get_IsValid(VARIANT_BOOL* valid) = 0;
  virtual HRESULT put_Longitude(double longitude) = 0;

 protected:
  ~ITimeConfiguration() = default;
};

// The semivariogram value's cell-size setter.
struct ISemivariogramCellSize : IUnknown {
  QUOR_IID("{4A88632E-BE51-4BEA-B6BB-756CF1D054E7}");
  virtual HRESULT put_CellSize(double size) = 0;

 protected:
  ~ISemivariogramCellSize() = default;
};

// ---- remaps

// The remap value's entries.
struct IRemapEntries : IUnknown {
  QUOR_IID("{8E3B5C71-2D4A-4F6B-9A08-1C7E5D3F2B90}");
  virtual HRESULT get_EntryCount(int32_t* count) = 0;
  // The second query; the second answer is not used.
  virtual HRESULT HasNoData(VARIANT_BOOL* has, VARIANT_BOOL* unused) = 0;
  virtual HRESULT Empty() = 0;
  virtual HRESULT SetRemap(IUnknown* remap) = 0;

 protected:
  ~IRemapEntries() = default;
};

struct IUniqueValues : IUnknown {
  QUOR_IID("{3B1F6A44-0C2E-4D5B-8E71-6A9C2F4E1D08}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT get_Value(int32_t index, VARIANT* value) = 0;
  virtual HRESULT get_ValueCount(int32_t index, int32_t* count) = 0;

 protected:
  ~IUniqueValues() = default;
};

// A number remap: a range to a new value; a string remap: a text to one.
struct INumberRemap : IUnknown {
  QUOR_IID("{2B1E876F-0BE8-11D4-80D6-00C04FA0702C}");
  virtual HRESULT MapRange(double from, double to, int32_t value) = 0;
  virtual HRESULT SetHistogram(const double* values, const int32_t* counts, int32_t n) = 0;

 protected:
  ~INumberRemap() = default;
};
struct IStringRemap : IUnknown {
  QUOR_IID("{2B1E876E-0BE8-11D4-80D6-00C04FA0702C}");
  virtual HRESULT MapValue(BSTR text, int32_t value) = 0;

 protected:
  ~IStringRemap() = default;
};
inline constexpr CLSID CLSID_NumberRemap = quor::MakeGuid("{2B1E876C-0BE8-11D4-80D6-00C04FA0702C}");
inline constexpr CLSID CLSID_StringRemap = quor::MakeGuid("{2B1E876B-0BE8-11D4-80D6-00C04FA0702C}");

// A classification method.
struct IClassificationMethod : IUnknown {
  QUOR_IID("{D5C7A525-DFB8-11D1-AAAD-00C04FA334B3}");
  virtual HRESULT SetHistogram(const double* values, const int32_t* counts, int32_t n) = 0;
  // count: the classes asked for in, the classes made out.
  virtual HRESULT Classify(int32_t* count) = 0;
  // The breaks made; S_FALSE with none when there are none.
  virtual HRESULT GetBreaks(double* breaks, int32_t capacity, int32_t* count) = 0;

 protected:
  ~IClassificationMethod() = default;
};
inline constexpr CLSID CLSID_ClassifyMethodA = quor::MakeGuid("{62144BE1-E05E-11D1-AAAE-00C04FA334B3}");
inline constexpr CLSID CLSID_ClassifyMethodB = quor::MakeGuid("{62144BEA-E05E-11D1-AAAE-00C04FA334B3}");

}  // namespace GPZUFunc
