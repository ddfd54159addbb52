#pragma once
// The tool parameters' value interfaces beyond the plain ones of
// interfaces.h: path-distance factors, neighborhood, search radius,
// semivariogram, remap and expression values, variant values and the
// constant operand. No host class implements them yet; a value that answers
// one is used as it comes. Number, text and boolean values are
// IGPValueAccess, envelopes IGPEnvelopeValue, cell sizes IGPLinearUnitValue.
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

 protected:
  ~IGPSearchRadiusValue() = default;
};

struct IGPNeighborhoodValue : IUnknown {
  QUOR_IID("{EEAB3DE6-8133-4A09-9B0F-3284915DDE56}");
  virtual HRESULT get_Neighborhood(IUnknown** neighborhood) = 0;   // 3
  virtual HRESULT get_Kind(int32_t* kind) = 0;                     // 4
  virtual HRESULT put_Kind(int32_t kind) = 0;                      // 5
  virtual HRESULT GetDimensions(double* first, double* second, int32_t* units) = 0;  // 6

 protected:
  ~IGPNeighborhoodValue() = default;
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
