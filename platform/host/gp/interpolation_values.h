#pragma once
// The interpolation tools' search radius and semivariogram values, with
// their data types, and the objects the interpolation operator reads from
// them. Their text:
//
//   search radius:  VARIABLE [count [maximum_distance]]  |  FIXED [distance [minimum_count]]
//   semivariogram:  MODEL [lag_size [range [partial_sill [nugget]]]]
//
// MODEL is SPHERICAL, CIRCULAR, EXPONENTIAL, GAUSSIAN, LINEAR (ordinary
// kriging) or LINEARDRIFT, QUADRATICDRIFT (universal kriging over a linear
// semivariogram); '#' stands for a number to be fitted.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/tool_values.h"

// The kinds the data types answer (the records' data-type interface).
struct IGPInterpolationRadiusType : IUnknown {
  QUOR_IID("{3E0F3E66-0B9B-4E57-9C1E-36B0A7D3C0A1}");

 protected:
  ~IGPInterpolationRadiusType() = default;
};
struct IGPSemivariogramType : IUnknown {
  QUOR_IID("{8C1B7D52-6A43-4F0E-A5D2-0E94B1E6C7F2}");

 protected:
  ~IGPSemivariogramType() = default;
};

// What the operator reads of a search radius.
struct IInterpolationRadius : IUnknown {
  QUOR_IID("{5B2A9C31-7E04-4D68-B1F3-9A0C6E2D4B83}");
  virtual HRESULT get_Variable(VARIANT_BOOL* variable) = 0;  // 3
  // Variable: the farthest a point may lie (0: any). Fixed: the radius (0:
  // not set).
  virtual HRESULT get_Distance(double* distance) = 0;        // 4
  // Variable: the number of points. Fixed: the fewest points.
  virtual HRESULT get_Count(int32_t* count) = 0;             // 5

 protected:
  ~IInterpolationRadius() = default;
};

// What the kriging tool and operator read of a semivariogram. Numbers not
// given are NaN.
struct ISemivariogramModel : IUnknown {
  QUOR_IID("{D6E3F0A8-2C19-4B7E-8E45-73B9C1A0F5D6}");
  virtual HRESULT get_Text(BSTR* text) = 0;            // 3
  virtual HRESULT get_CellSize(double* size) = 0;      // 4: the last one handed in, 0 before
  virtual HRESULT get_ModelCode(int32_t* code) = 0;    // 5: 1 spherical ... 5 linear, 6 and 7 the drifts
  virtual HRESULT get_LagSize(double* lag) = 0;        // 6
  virtual HRESULT get_Range(double* range) = 0;        // 7
  virtual HRESULT get_PartialSill(double* sill) = 0;   // 8
  virtual HRESULT get_LagCount(int32_t* lags) = 0;     // 9
  virtual HRESULT get_Nugget(double* nugget) = 0;      // 10

 protected:
  ~ISemivariogramModel() = default;
};

// The topo-to-raster input features: rows of dataset, z field and feature
// type ("PointElevation", "Contour", "Stream", "Sink", "Boundary", "Lake",
// "Cliff", "Exclusion", "Coast"). Text: rows separated by ';', each
// `dataset [field [type]]`, '#' for no field, a word with blanks or ';'
// quoted ("" for a quote). The value-table interface of its cells is
// IGPWeightedSumTable (weighted_values.h), whose interface it shares.
struct IGPTopoFeaturesType : IUnknown {
  QUOR_IID("{2B8E4F17-93C6-4A0D-B5E1-6C7D8A9F0E24}");

 protected:
  ~IGPTopoFeaturesType() = default;
};
struct ITopoFeatureValue : IUnknown {
  QUOR_IID("{6C8079FF-6669-4801-9710-78B6959AC465}");
  // The rows of one type (1 to 9) as a value of the same kind; null when
  // none is of that type.
  virtual HRESULT GetInputs(int32_t typeNumber, IUnknown** inputs) = 0;                  // 3
  virtual HRESULT GetRow(int32_t row, BSTR* dataset, BSTR* type, BSTR* field) = 0;      // 4

 protected:
  ~ITopoFeatureValue() = default;
};
inline constexpr CLSID CLSID_GPTopoFeaturesType = quor::MakeGuid("{0E5C2A93-7D41-4B8F-9A26-D3B4E5F60718}");
inline constexpr const wchar_t* kTopoTypeKeywords[9] = {L"PointElevation", L"Contour", L"Stream",
                                                        L"Sink",           L"Boundary", L"Lake",
                                                        L"Cliff",          L"Exclusion", L"Coast"};

inline constexpr CLSID CLSID_GPInterpolationRadiusType = quor::MakeGuid("{60F09680-48BC-4923-9AD6-373C45515036}");
inline constexpr CLSID CLSID_GPSemivariogramType = quor::MakeGuid("{9FD796FE-A1BF-4AF4-9A82-4707525FA0C4}");

namespace quor::host {

// Registers the three data types with BsCreateInstance (done at load as well).
bool RegisterInterpolationValueClasses();
// A topo features value from its text; E_INVALIDARG when the text is none.
HRESULT CreateTopoFeatures(const wchar_t* text, IGPValue** out);

}  // namespace quor::host
