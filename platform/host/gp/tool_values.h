#pragma once
// The tool parameters' value interfaces beyond the plain ones of
// interfaces.h: path-distance factors, neighborhood, search radius,
// semivariogram, remap, time-configuration and expression values, what
// remaps are built from, variant values and the constant operand. No host
// class implements them yet; a value that answers one is used as it comes,
// and without it the update or reader that wants it does nothing. Number,
// text and boolean values are IGPValueAccess, envelopes IGPEnvelopeValue,
// cell sizes IGPLinearUnitValue.
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"

#include <cstdint>

// ---- path-distance factors: the value gives the factor object; the kind
// and the numbers of that kind through the kind interface.
struct IGPHorizontalFactorValue : IUnknown {
  QUOR_IID("{D93D98C3-1AF2-4D36-A011-92D1C1BF3A40}");
  virtual HRESULT get_HorizontalFactor(IUnknown** factor) = 0;

 protected:
  ~IGPHorizontalFactorValue() = default;
};
struct IHorizontalFactorKind : IUnknown {
  QUOR_IID("{F17D993A-4116-4D07-AACD-0FC69854D7D8}");
  // 1 to 4.
  virtual HRESULT get_Kind(int32_t* kind) = 0;
  // The first count numbers of the factor, in their order.
  virtual HRESULT GetNumbers(int32_t count, double* numbers) = 0;

 protected:
  ~IHorizontalFactorKind() = default;
};
struct IGPVerticalFactorValue : IUnknown {
  QUOR_IID("{4F4FDF27-65D3-4465-A361-4AAF1B2E390D}");
  virtual HRESULT get_VerticalFactor(IUnknown** factor) = 0;

 protected:
  ~IGPVerticalFactorValue() = default;
};
struct IVerticalFactorKind : IUnknown {
  QUOR_IID("{4A5E124E-6476-46E3-9FBC-DC8E6044CA80}");
  // 1 to 10.
  virtual HRESULT get_Kind(int32_t* kind) = 0;
  virtual HRESULT GetNumbers(int32_t count, double* numbers) = 0;

 protected:
  ~IVerticalFactorKind() = default;
};

// ---- search radius and neighborhood values
struct IGPSearchRadiusValue : IUnknown {
  QUOR_IID("{20285FD0-B075-4B5E-A00E-B860E068197B}");
  virtual HRESULT get_SearchRadius(IUnknown** radius) = 0;
  // which 1: the distance (0 when unset) and the point count.
  virtual HRESULT Read(int32_t which, double* distance, int32_t* count) = 0;

 protected:
  ~IGPSearchRadiusValue() = default;
};

// The neighborhood value: its neighborhood and dimensions, its own check,
// its cell-size link and its sizing.
struct IGPNeighborhoodValue : IUnknown {
  QUOR_IID("{EEAB3DE6-8133-4A09-9B0F-3284915DDE56}");
  virtual HRESULT get_Neighborhood(IUnknown** neighborhood) = 0;   // 3
  virtual HRESULT get_Kind(int32_t* kind) = 0;                     // 4
  virtual HRESULT put_Kind(int32_t kind) = 0;                      // 5
  virtual HRESULT GetDimensions(double* first, double* second, int32_t* units) = 0;  // 6
  virtual HRESULT get_CheckFlag(VARIANT_BOOL* flag) = 0;           // 7
  // 0 when good; -1 to -6 name the problem.
  virtual HRESULT get_CheckCode(int32_t* code) = 0;                // 8
  // Size and unit code; the unit is passed in holding 1.
  virtual HRESULT ReadSize(double* size, int32_t* units) = 0;      // 9
  virtual HRESULT SetSize(double size, int32_t units) = 0;         // 10
  virtual HRESULT put_CellSizeFlag(VARIANT_BOOL flag) = 0;         // 11
  virtual HRESULT put_CellSize(double size) = 0;                   // 12
  // 0 when the neighborhood took new values; extent may be null.
  virtual HRESULT Adapt(double cellSize, IUnknown* extent, int32_t* result) = 0;  // 13

 protected:
  ~IGPNeighborhoodValue() = default;
};

// The interpolation search radius: its kind and its setting; count holds a
// signed 32-bit integer.
struct IGPSearchRadius : IUnknown {
  QUOR_IID("{DBA87139-8F09-4BDE-ADFF-99713458D5DD}");
  virtual HRESULT get_Kind(int32_t* kind) = 0;
  virtual HRESULT Set(double distance, VARIANT count) = 0;

 protected:
  ~IGPSearchRadius() = default;
};

// The neighborhood types a neighborhood parameter admits.
struct IGPNeighborhoodDomain : IUnknown {
  QUOR_IID("{CBCC6A15-5AB8-47C3-B27C-EBA6DCD754CA}");
  virtual HRESULT AllowType(int32_t type) = 0;
  virtual HRESULT RemoveType(int32_t type) = 0;

 protected:
  ~IGPNeighborhoodDomain() = default;
};

struct IGPNeighborhoodShape : IUnknown {
  QUOR_IID("{D627C1DD-A6F3-4F3A-B108-424BB3CDD57C}");
  virtual HRESULT get_Kind(int32_t* kind) = 0;                     // 3
  virtual HRESULT put_Kind(int32_t kind) = 0;                      // 4
  virtual HRESULT get_Width(double* width) = 0;                    // 5
  virtual HRESULT get_Height(double* height) = 0;                  // 6
  virtual HRESULT get_Units(int32_t* units) = 0;                   // 7
  virtual HRESULT put_Units(int32_t units) = 0;                    // 8
  virtual HRESULT SetDimensions(double first, double second, int32_t units) = 0;  // 9

 protected:
  ~IGPNeighborhoodShape() = default;
};

// ---- semivariogram, remap and expression values
struct IGPSemivariogramValue : IUnknown {
  QUOR_IID("{B318D23A-D824-436B-A272-C742F208BDAB}");
  virtual HRESULT get_Semivariogram(IUnknown** semivariogram) = 0;

 protected:
  ~IGPSemivariogramValue() = default;
};
// The semivariogram value's cell-size setter.
struct ISemivariogramCellSize : IUnknown {
  QUOR_IID("{4A88632E-BE51-4BEA-B6BB-756CF1D054E7}");
  virtual HRESULT put_CellSize(double size) = 0;

 protected:
  ~ISemivariogramCellSize() = default;
};

// Its entries are read and refilled through IGPRemapEntries (reclass_values.h).
struct IGPRemapValue : IUnknown {
  QUOR_IID("{B60AF0D2-4C41-4B41-BB28-C37728BA1FBB}");
  virtual HRESULT get_Remap(IUnknown** remap) = 0;

 protected:
  ~IGPRemapValue() = default;
};
struct IGPRemapValueFlag : IUnknown {
  QUOR_IID("{9C9EA90A-0A62-48F0-B01B-F7BB5995DADE}");
  virtual HRESULT get_Flag(VARIANT_BOOL* flag) = 0;
  virtual HRESULT put_Flag(VARIANT_BOOL flag) = 0;

 protected:
  ~IGPRemapValueFlag() = default;
};

// ---- what remaps are built from. The number remap itself (class and
// interface) is the raster operators' (platform/host/rasterops).

// The remap's histogram, handed on with a classified remap.
struct IRemapHistogram : IUnknown {
  QUOR_IID("{80489FFB-36CA-47C9-AC27-0E415A90893B}");
  virtual HRESULT SetHistogram(const double* values, const int32_t* counts, int32_t n) = 0;

 protected:
  ~IRemapHistogram() = default;
};

// A string remap: a text to a new value.
inline constexpr CLSID CLSID_StringRemap = quor::MakeGuid("{2B1E876B-0BE8-11D4-80D6-00C04FA0702C}");
struct IStringRemap : IUnknown {
  QUOR_IID("{2B1E876E-0BE8-11D4-80D6-00C04FA0702C}");
  virtual HRESULT MapValue(BSTR text, int32_t value) = 0;

 protected:
  ~IStringRemap() = default;
};

// The unique values of a raster or of its field, with their counts.
struct IUniqueValues : IUnknown {
  QUOR_IID("{3B1F6A44-0C2E-4D5B-8E71-6A9C2F4E1D08}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT get_Value(int32_t index, VARIANT* value) = 0;
  virtual HRESULT get_ValueCount(int32_t index, int32_t* count) = 0;

 protected:
  ~IUniqueValues() = default;
};

// A classification method.
inline constexpr CLSID CLSID_ClassifyMethodA = quor::MakeGuid("{62144BE1-E05E-11D1-AAAE-00C04FA334B3}");
inline constexpr CLSID CLSID_ClassifyMethodB = quor::MakeGuid("{62144BEA-E05E-11D1-AAAE-00C04FA334B3}");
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

// ---- the time configuration of the solar tools: its kind, and its
// validity and longitude through the second interface.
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
  // The year and the first and last day of a period of days.
  virtual HRESULT GetDays(int32_t* year, int32_t* first, int32_t* last) {
    (void)year, (void)first, (void)last;
    return E_NOTIMPL;
  }
  // The object the solar radiation operator takes for this configuration.
  virtual HRESULT get_Configuration(IUnknown** object) {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }

 protected:
  ~ITimeConfiguration() = default;
};

struct IGPExpressionValue : IUnknown {
  QUOR_IID("{CEF721CD-7118-49FA-B744-267D52C2F80C}");
  virtual HRESULT get_ExpressionText(BSTR* text) = 0;

 protected:
  ~IGPExpressionValue() = default;
};
struct IGPExpressionRewrite : IUnknown {
  QUOR_IID("{E87A93CC-907A-4043-AB67-1AD49450B233}");
  virtual HRESULT Rewrite(BSTR text, BSTR* rewritten) = 0;

 protected:
  ~IGPExpressionRewrite() = default;
};

// A value that holds a VARIANT and says whether it stands for an integer.
struct IGPVariantValue : IUnknown {
  QUOR_IID("{B81BA228-6C79-4A69-BB30-BA35BCD9E710}");
  virtual HRESULT get_Value(VARIANT* value) = 0;
  virtual HRESULT get_IsInteger(VARIANT_BOOL* integer) = 0;

 protected:
  ~IGPVariantValue() = default;
};

// ---- a constant operand of the raster operators
inline constexpr CLSID CLSID_RasterConstant = quor::MakeGuid("{A5B2BF59-7876-4BAC-AB34-7C2F3684B95F}");
struct IRasterConstant : IUnknown {
  QUOR_IID("{3F1DF485-3892-4EE3-BC03-403C63460005}");
  virtual HRESULT put_Value(VARIANT* value) = 0;
  virtual HRESULT get_Value(VARIANT* value) = 0;

 protected:
  ~IRasterConstant() = default;
};

// The graph output value of the zonal histogram.
struct IGPGraphValue : IUnknown {
  QUOR_IID("{6E202D1C-8741-4C6A-90F9-E483F1983DB7}");

 protected:
  ~IGPGraphValue() = default;
};
