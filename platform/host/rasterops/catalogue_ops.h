#pragma once
// The host operator families of the catalogue tools: class IDs and
// interfaces in their slot order (slot numbers count QueryInterface as 0).
// Every method hands its result back as the IGeoDataset of a written raster
// dataset; one that this platform does not compute answers E_NOTIMPL and
// posts "... is not available on this platform." (docs/raster-operators.md
// lists which are real). Booleans are VARIANT_BOOL (true is -1); an optional
// value left empty comes as an empty VARIANT.
#include "platform/host/rasterops/op_interfaces.h"

// ---- class IDs of the family operators
inline constexpr CLSID CLSID_RasterNeighborhoodOp = quor::MakeGuid("{A7E8C6AB-3244-45FF-8A39-3848C6CB0A58}");
inline constexpr CLSID CLSID_RasterGeneralizeOp = quor::MakeGuid("{477A3906-B97F-41B0-AFF8-F9A7160C3339}");
inline constexpr CLSID CLSID_RasterHydrologyOp = quor::MakeGuid("{DDE1864F-1BCB-4F90-AD54-A4953D189732}");
// The neighbourhood object the neighbourhood operations take.
inline constexpr CLSID CLSID_RasterNeighborhood = quor::MakeGuid("{6C1F0B52-3E1D-4A8B-9E65-2D7A40C1B3E4}");

// A neighbourhood in its text form: "Rectangle 3 3 CELL", "Circle 3 MAP",
// "Annulus 1 3 CELL", "Wedge 3 0 90 CELL", "Irregular <kernel file>",
// "Weight <kernel file>".
struct IRasterNeighborhood : IUnknown {
  QUOR_IID("{6C1F0B53-3E1D-4A8B-9E65-2D7A40C1B3E4}");
  // Keeps the text; E_INVALIDARG (with the reason as the data layer's last
  // error) when it describes no neighbourhood. An operator given such a
  // neighbourhood refuses to run with the same reason.
  virtual HRESULT put_Text(BSTR text) = 0;   // 3
  virtual HRESULT get_Text(BSTR* text) = 0;  // 4
  // 1 rectangle, 2 circle, 3 annulus, 4 wedge, 5 irregular, 6 weight; 0
  // for a text that describes none.
  virtual HRESULT get_Type(LONG* type) = 0;  // 5

 protected:
  ~IRasterNeighborhood() = default;
};

// The kind the neighbourhood parameters' data type answers.
struct IGPNeighborhoodType : IUnknown {
  QUOR_IID("{9274C2B4-6DAA-4380-9860-A07B4AD0A71F}");

 protected:
  ~IGPNeighborhoodType() = default;
};

// The neighbourhood operator. statistic: 1 MAJORITY, 2 MAXIMUM, 3 MEAN,
// 4 MEDIAN, 5 MINIMUM, 6 MINORITY, 7 RANGE, 8 STD, 9 SUM, 10 VARIETY (11
// LENGTH for lines). neighborhood: an IRasterNeighborhood, or null for a
// 3 x 3 rectangle.
struct INeighborhoodOp : IUnknown {
  QUOR_IID("{4606F167-B47D-11D2-9F3B-00C04F8ED1D7}");
  virtual HRESULT BlockStatistics(IGeoDataset* raster, LONG statistic, IUnknown* neighborhood,
                                  VARIANT_BOOL ignoreNoData, IGeoDataset** out) = 0;                       // 3
  // filter: 1 LOW, 2 HIGH.
  virtual HRESULT Filter(IGeoDataset* raster, LONG filter, VARIANT_BOOL ignoreNoData, IGeoDataset** out) = 0;  // 4
  virtual HRESULT FocalStatistics(IGeoDataset* raster, LONG statistic, IUnknown* neighborhood,
                                  VARIANT_BOOL ignoreNoData, IGeoDataset** out) = 0;                       // 5
  virtual HRESULT FocalFlow(IGeoDataset* surface, VARIANT* threshold, IGeoDataset** out) = 0;             // 6
  // features: the point or line features seen with their field.
  virtual HRESULT PointStatistics(IUnknown* features, LONG statistic, IUnknown* neighborhood,
                                  IGeoDataset** out) = 0;                                                  // 7
  virtual HRESULT LineStatistics(IUnknown* features, LONG statistic, double searchRadius, IGeoDataset** out) = 0;  // 8

 protected:
  ~INeighborhoodOp() = default;
};

// The generalization operator. aggregation: the statistics code of SUM (9),
// MAXIMUM (2), MEAN (3), MEDIAN (4) or MINIMUM (5). zoneValues: an array of
// integers (VT_ARRAY) or an IArray.
struct IGeneralizeOp : IUnknown {
  QUOR_IID("{273774E8-EAD9-11D3-9F93-00C04F8EF00E}");
  virtual HRESULT Aggregate(IGeoDataset* raster, LONG cellFactor, LONG aggregation, VARIANT_BOOL expandExtent,
                            VARIANT_BOOL ignoreNoData, IGeoDataset** out) = 0;                            // 3
  virtual HRESULT BoundaryClean(IGeoDataset* raster, LONG sort, VARIANT_BOOL twoWay, IGeoDataset** out) = 0;  // 4
  virtual HRESULT Expand(IGeoDataset* raster, LONG cells, VARIANT* zoneValues, IGeoDataset** out) = 0;       // 5
  virtual HRESULT MajorityFilter(IGeoDataset* raster, VARIANT_BOOL eight, VARIANT_BOOL half,
                                 IGeoDataset** out) = 0;                                                  // 6
  virtual HRESULT Nibble(IGeoDataset* raster, IGeoDataset* mask, VARIANT_BOOL allValues, IGeoDataset** out) = 0;  // 7
  virtual HRESULT RegionGroup(IGeoDataset* raster, VARIANT_BOOL eight, VARIANT_BOOL within, VARIANT_BOOL addLink,
                              VARIANT* excludedValue, IGeoDataset** out) = 0;                             // 8
  // Slot 9 is called by no tool.
  virtual HRESULT Reserved9() = 0;                                                                        // 9
  virtual HRESULT Shrink(IGeoDataset* raster, LONG cells, VARIANT* zoneValues, IGeoDataset** out) = 0;       // 10
  virtual HRESULT Thin(IGeoDataset* raster, VARIANT_BOOL noDataBackground, VARIANT_BOOL filter, VARIANT_BOOL round,
                       VARIANT* maximumThickness, IGeoDataset** out) = 0;                                 // 11

 protected:
  ~IGeneralizeOp() = default;
};

// The hydrology operator. A flow direction raster holds the usual D8 codes
// (1 east, 2 south-east, 4 south ... 128 north-east).
struct IHydrologyOp : IUnknown {
  QUOR_IID("{768F40DA-DE80-11D3-9F8A-00C04F8EF00E}");
  virtual HRESULT Basin(IGeoDataset* flowDirection, IGeoDataset** out) = 0;                               // 3
  virtual HRESULT Fill(IGeoDataset* surface, VARIANT* zLimit, IGeoDataset** out) = 0;                     // 4
  virtual HRESULT FlowAccumulation(IGeoDataset* flowDirection, VARIANT* weight, IGeoDataset** out) = 0;   // 5
  // With the drop wanted the result has two bands: flow direction, drop.
  virtual HRESULT FlowDirection(IGeoDataset* surface, VARIANT_BOOL dropWanted, VARIANT_BOOL forceFlow,
                                IGeoDataset** out) = 0;                                                   // 6
  virtual HRESULT FlowLength(IGeoDataset* flowDirection, VARIANT_BOOL downstream, VARIANT* weight,
                             IGeoDataset** out) = 0;                                                      // 7
  virtual HRESULT Sink(IGeoDataset* flowDirection, IGeoDataset** out) = 0;                                // 8
  virtual HRESULT SnapPourPoint(IGeoDataset* pourPoints, IGeoDataset* accumulation, double snapDistance,
                                IGeoDataset** out) = 0;                                                   // 9
  virtual HRESULT StreamLink(IGeoDataset* stream, IGeoDataset* flowDirection, IGeoDataset** out) = 0;     // 10
  virtual HRESULT StreamOrder(IGeoDataset* stream, IGeoDataset* flowDirection, LONG order, IGeoDataset** out) = 0;  // 11
  // Slot 12 is called by no tool.
  virtual HRESULT Reserved12() = 0;                                                                       // 12
  virtual HRESULT Watershed(IGeoDataset* flowDirection, IGeoDataset* pourPoints, IGeoDataset** out) = 0;  // 13

 protected:
  ~IHydrologyOp() = default;
};

// The hydrology operator's second interface: flow accumulation into integer
// cells.
struct IHydrologyOp2 : IHydrologyOp {
  QUOR_IID("{12EA5171-D931-452A-A713-4DBF495AD07C}");
  using Base = IHydrologyOp;
  virtual HRESULT FlowAccumulationInteger(IGeoDataset* flowDirection, VARIANT* weight, IGeoDataset** out) = 0;  // 14

 protected:
  ~IHydrologyOp2() = default;
};

namespace quor::raster {

// Registers the family operators and the neighbourhood object (done at
// load as well); a caller that only creates them by class ID calls it so
// that the library stays linked.
bool RegisterCatalogueOpClasses();
// The families' own registrations, which it runs.
bool RegisterNeighborhoodOps();
bool RegisterGeneralizeOps();
bool RegisterHydrologyOps();
// The neighbourhood data type (in place of the plain text type): its
// values parse their text and hand out the neighbourhood object.
bool RegisterNeighborhoodValueType();

}  // namespace quor::raster
