#pragma once
// What the solar tools hand the solar radiation operator: the topography
// and solar settings objects, the time configuration's period, and the
// point results (a text table at a temporary path, made into a feature
// class by the tool).
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/host/gp/tool_values.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quor::raster {

inline constexpr CLSID CLSID_TopographySettings = quor::MakeGuid("{F84B5F91-B828-4F86-8DF6-23F26FDEC3B3}");
inline constexpr CLSID CLSID_SolarSettings = quor::MakeGuid("{93F16968-ECBF-4C8A-9D3C-A55191714288}");
inline constexpr CLSID CLSID_TimeConfigurationDataType = quor::MakeGuid("{5DBF339A-FC96-4418-9774-FF71809E9F1F}");

// The kind the time-configuration data type answers.
struct IGPTimeConfigurationType : IUnknown {
  QUOR_IID("{C8D0FDED-9326-4276-899F-EBF9D86766DF}");

 protected:
  ~IGPTimeConfigurationType() = default;
};

// Getters sit beside the setters the tools call (the setters keep their slots).
struct ITopographySettings : IUnknown {
  QUOR_IID("{0A990EE7-D3DE-40ED-9ABD-FFDF03E2D15B}");
  // kind 1: the surface's cells; 2: the points (a VARIANT holding IUnknown)
  // at the height offset (a double VARIANT) above the surface.
  virtual HRESULT GetSurface(int32_t* kind, VARIANT* heightOffset, VARIANT* points) = 0;   // 3
  virtual HRESULT SetSurface(int32_t kind, VARIANT* heightOffset, VARIANT* points) = 0;    // 4
  virtual HRESULT get_SlopeAspectInputType(int32_t* type) = 0;                              // 5
  // 1 FROM_DEM, 2 FLAT_SURFACE, 3 FROM_POINTS_TABLE
  virtual HRESULT put_SlopeAspectInputType(int32_t type) = 0;                               // 6
  virtual HRESULT get_CalculationDirections(int32_t* directions) = 0;                       // 7
  virtual HRESULT put_CalculationDirections(int32_t directions) = 0;                        // 8
  virtual HRESULT Reserved9() = 0;                                                          // 9
  virtual HRESULT Reserved10() = 0;                                                         // 10
  virtual HRESULT Reserved11() = 0;                                                         // 11
  virtual HRESULT get_ZFactor(double* zFactor) = 0;                                         // 12
  virtual HRESULT put_ZFactor(double zFactor) = 0;                                          // 13

 protected:
  ~ITopographySettings() = default;
};

struct ISolarSettings : IUnknown {
  QUOR_IID("{C5095CD5-155C-4E78-BBC9-3506A32EDBAC}");
  virtual HRESULT get_TimeConfiguration(IUnknown** period) = 0;   // 3
  virtual HRESULT putref_TimeConfiguration(IUnknown* period) = 0; // 4 (null: the default period)
  virtual HRESULT get_Latitude(double* latitude) = 0;             // 5
  virtual HRESULT put_Latitude(double latitude) = 0;              // 6
  virtual HRESULT get_SkySize(int32_t* size) = 0;                 // 7
  virtual HRESULT put_SkySize(int32_t size) = 0;                  // 8
  virtual HRESULT get_ZenithDivisions(int32_t* n) = 0;            // 9
  virtual HRESULT put_ZenithDivisions(int32_t n) = 0;             // 10
  virtual HRESULT get_AzimuthDivisions(int32_t* n) = 0;           // 11
  virtual HRESULT put_AzimuthDivisions(int32_t n) = 0;            // 12
  virtual HRESULT get_DiffuseModelType(int32_t* type) = 0;        // 13
  // 1 UNIFORM_SKY, 2 STANDARD_OVERCAST_SKY
  virtual HRESULT put_DiffuseModelType(int32_t type) = 0;         // 14
  virtual HRESULT get_DiffuseProportion(double* p) = 0;           // 15
  virtual HRESULT put_DiffuseProportion(double p) = 0;            // 16
  virtual HRESULT get_TransmittivityModel(int32_t* model) = 0;    // 17
  virtual HRESULT put_TransmittivityModel(int32_t model) = 0;     // 18 (1: simple transmittivity)
  virtual HRESULT get_DayInterval(int32_t* days) = 0;             // 19
  virtual HRESULT put_DayInterval(int32_t days) = 0;              // 20
  virtual HRESULT get_HourInterval(double* hours) = 0;            // 21
  virtual HRESULT put_HourInterval(double hours) = 0;             // 22
  virtual HRESULT get_EachInterval(VARIANT_BOOL* each) = 0;       // 23
  virtual HRESULT put_EachInterval(VARIANT_BOOL each) = 0;        // 24
  virtual HRESULT get_Transmittivity(double* t) = 0;              // 25
  virtual HRESULT put_Transmittivity(double t) = 0;               // 26

 protected:
  ~ISolarSettings() = default;
};

// The period a time configuration stands for, as the operator reads it.
// kind 1 special days (the summer solstice, the equinox, the winter
// solstice), 2 within one day (from startHour to endHour), 3 from day
// first to day last (last < first runs into the next year), 4 a whole year.
struct SolarPeriod {
  int32_t kind = 4;
  int32_t year = 2025;
  int32_t first = 1, last = 365;
  double startHour = 0.0, endHour = 24.0;
};

struct ISolarPeriod : IUnknown {
  QUOR_IID("{5B0E2E61-3C7A-4F43-9D6E-1F2A8C7B4D21}");
  virtual HRESULT GetPeriod(SolarPeriod* period) = 0;

 protected:
  ~ISolarPeriod() = default;
};

// A result of the points operation: the text table written at a path.
// Its rows: "POINTID,X,Y,T0,T1,..." then one line per point.
struct ISolarPointsTable : IUnknown {
  QUOR_IID("{8E3D1A52-6B4C-4E1F-A2D7-3C9B0F5E6A14}");
  virtual HRESULT get_TablePath(BSTR* path) = 0;
  // The coordinate system of its X and Y (WKT; empty when unknown).
  virtual HRESULT get_Wkt(BSTR* wkt) = 0;

 protected:
  ~ISolarPointsTable() = default;
};

// Parses the text of a time configuration ("SpecialDays", "WithinDay year
// day startHour endHour", "MultipleDays year firstDay lastDay", "WholeYear
// year"); false with the reason when it names none.
bool ParseSolarPeriod(const std::wstring& text, SolarPeriod* period, std::string* why);

// Writes the points table at `table` as a point feature class at `output`
// (fields POINTID and T0...), in the system of `wkt`.
void WriteSolarPointFeatures(const std::string& table, const std::string& output, const std::string& wkt);

bool RegisterSolarSettings();

}  // namespace quor::raster
