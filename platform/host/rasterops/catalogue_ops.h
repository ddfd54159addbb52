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
  // The stream cells as polylines, written to the feature class named as
  // output 0 (the result is that feature class).
  virtual HRESULT StreamToFeature(IGeoDataset* stream, IGeoDataset* flowDirection, VARIANT_BOOL simplify,
                                  IGeoDataset** out) = 0;                                                 // 12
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

// ---- the other families: declared with every method their tools call

inline constexpr CLSID CLSID_RasterSurfaceOp = quor::MakeGuid("{A134A124-54EA-49AD-A2C9-4282DA63029A}");
inline constexpr CLSID CLSID_RasterInterpolationOp = quor::MakeGuid("{1A265398-C5A3-4D8A-8D5F-D6D6E3ADE7F5}");
inline constexpr CLSID CLSID_RasterExtractionOp = quor::MakeGuid("{A4FB0DBF-6B6D-4AD5-B84E-738A7B23292E}");
inline constexpr CLSID CLSID_RasterGroundwaterOp = quor::MakeGuid("{4D8CCD5D-3AB2-43EA-92BF-342F9AE2C95F}");
inline constexpr CLSID CLSID_RasterGroundwaterOp2 = quor::MakeGuid("{109FDA5E-1554-40F6-99FF-CBFFFF1226AB}");
inline constexpr CLSID CLSID_RasterMultivariateOp = quor::MakeGuid("{AF38BEB6-1255-4EBF-B355-A69589B971A6}");
inline constexpr CLSID CLSID_RasterZonalOp = quor::MakeGuid("{F87E6C98-A88E-4808-BCAC-16D923C2A143}");
inline constexpr CLSID CLSID_RasterZonalHistogramOp = quor::MakeGuid("{8EB87473-832C-4BDC-9370-F055828DD1DC}");
inline constexpr CLSID CLSID_RasterSolarRadiationOp = quor::MakeGuid("{11F1A04D-E89A-4A78-8E64-59ADCD3213D4}");
inline constexpr CLSID CLSID_RasterDensityOp = quor::MakeGuid("{BF189144-F832-4F26-A404-2ACC4785BAF7}");
inline constexpr CLSID CLSID_RasterDistanceOp = quor::MakeGuid("{650F00A9-DEF7-4A22-B1D0-E0DB2C5E3798}");

// The surface operator. z factors, refractivity and the observer settings
// are VARIANTs, empty when not given. visibility: 1 frequency, 2 observers,
// 3 and 4 the same with earth curvature.
struct ISurfaceOp : IUnknown {
  QUOR_IID("{1B987743-5EC7-4722-8AE3-15D78AD1DD41}");
  virtual HRESULT HillShade(IGeoDataset* surface, double azimuth, double altitude, VARIANT_BOOL shadows,
                            VARIANT* zFactor, IGeoDataset** out) = 0;                                       // 3
  virtual HRESULT Slope(IGeoDataset* surface, LONG measurement, VARIANT* zFactor, IGeoDataset** out) = 0;   // 4
  virtual HRESULT Aspect(IGeoDataset* surface, IGeoDataset** out) = 0;                                      // 5
  virtual HRESULT CutFill(IGeoDataset* before, IGeoDataset* after, VARIANT* zFactor, IGeoDataset** out) = 0;  // 6
  // Contours go into the feature class named as output 0.
  virtual HRESULT Contour(IGeoDataset* surface, double interval, VARIANT* baseContour, VARIANT* zFactor,
                          IGeoDataset** out) = 0;                                                           // 7
  // One band of total curvature, then profile and plan curvature when wanted.
  virtual HRESULT Curvature(IGeoDataset* surface, VARIANT_BOOL profile, VARIANT_BOOL plan, VARIANT* zFactor,
                            IGeoDataset** out) = 0;                                                         // 8
  virtual HRESULT ContourList(IGeoDataset* surface, VARIANT* values, IGeoDataset** out) = 0;                // 9
  // Slots 10 and 11 are called by no tool.
  virtual HRESULT Reserved10() = 0;                                                                          // 10
  virtual HRESULT Reserved11() = 0;                                                                          // 11
  // Band 0 the visibility raster; band 1 above ground level when named.
  virtual HRESULT Visibility(IGeoDataset* surface, IGeoDataset* observers, LONG visibility, VARIANT* zFactor,
                             VARIANT* refractivity, IGeoDataset** out) = 0;                                 // 12

 protected:
  ~ISurfaceOp() = default;
};

// The surface operator's second interface: visibility with the observer
// settings (surface offset, observer elevation, observer offset, inner and
// outer radius, horizontal start and end, vertical upper and lower angle).
struct ISurfaceOp2 : IUnknown {
  QUOR_IID("{06E4E309-75DF-452C-9244-690E26C3BC86}");
  virtual HRESULT Visibility(IGeoDataset* surface, IGeoDataset* observers, LONG visibility, VARIANT_BOOL noData,
                             VARIANT* zFactor, VARIANT* refractivity, VARIANT* surfaceOffset,
                             VARIANT* observerElevation, VARIANT* observerOffset, VARIANT* innerRadius,
                             VARIANT* outerRadius, VARIANT* horizontalStart, VARIANT* horizontalEnd,
                             VARIANT* verticalUpper, VARIANT* verticalLower, IGeoDataset** aboveGround,
                             IGeoDataset** out) = 0;                                                        // 3

 protected:
  ~ISurfaceOp2() = default;
};

// The interpolation operator's point interface. searchRadius: the host's
// search radius object, or null.
struct IPointInterpolationOp : IUnknown {
  QUOR_IID("{4BC64B50-51EF-4D19-A56D-7C10521DFACE}");
  virtual HRESULT Idw(IGeoDataset* points, double power, IUnknown* searchRadius, VARIANT* barriers,
                      IGeoDataset** out) = 0;                                                               // 3
  virtual HRESULT Kriging(IGeoDataset* points, LONG model, IUnknown* searchRadius, VARIANT_BOOL variance,
                          VARIANT* reserved, IGeoDataset** out) = 0;                                        // 4
  virtual HRESULT KrigingWithSemivariogram(IGeoDataset* points, IUnknown* semivariogram, IUnknown* searchRadius,
                                           VARIANT_BOOL variance, VARIANT* reserved, IGeoDataset** out) = 0;  // 5
  virtual HRESULT Spline(IGeoDataset* points, LONG type, VARIANT* weight, VARIANT* pointCount,
                         IGeoDataset** out) = 0;                                                            // 6
  virtual HRESULT Trend(IGeoDataset* points, LONG regression, LONG order, IGeoDataset** out) = 0;           // 7
  virtual HRESULT NaturalNeighbor(IGeoDataset* points, IGeoDataset** out) = 0;                              // 8
  // Slot 9 is called by no tool.
  virtual HRESULT Reserved9() = 0;                                                                           // 9
  virtual HRESULT TrendWithRms(IGeoDataset* points, LONG regression, LONG order, BSTR rmsFile,
                               IGeoDataset** out) = 0;                                                      // 10

 protected:
  ~IPointInterpolationOp() = default;
};

// The interpolation operator's topo interface. The seven optional outputs
// are, in order: stream features, sink features, residual points, stream
// and cliff errors, contour errors, derived cliffs, raster codes.
struct ITopoInterpolationOp : IUnknown {
  QUOR_IID("{D411D1A0-DC26-46C5-83CB-731C5E794B47}");
  // Slots 3 and 4 are called by no tool.
  virtual HRESULT Reserved3() = 0;  // 3
  virtual HRESULT Reserved4() = 0;  // 4
  virtual HRESULT TopoToRaster(IUnknown* type1, IUnknown* type2, IUnknown* type3, IUnknown* type4, IUnknown* type5,
                               IUnknown* type6, IUnknown* type7, IUnknown* type8, IUnknown* type9, double* cellSize,
                               IEnvelope* extent, LONG margin, double minimumZ, double maximumZ, LONG enforcement,
                               VARIANT_BOOL contour, LONG iterations, double* roughnessPenalty,
                               double* profilePenalty, double discretisationError, double verticalError,
                               double* tolerance1, double* tolerance2, VARIANT_BOOL wantStreams,
                               VARIANT_BOOL wantSinks, VARIANT_BOOL wantResiduals, VARIANT_BOOL wantStreamErrors,
                               VARIANT_BOOL wantContourErrors, VARIANT_BOOL wantCliffs, VARIANT_BOOL wantCodes,
                               BSTR diagnosticFile, IUnknown** streams, IUnknown** sinks, IUnknown** residuals,
                               IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffs,
                               IUnknown** codes, IRasterDataset** surface) = 0;                             // 5
  virtual HRESULT TopoToRasterByFile(BSTR parameterFile, VARIANT_BOOL wantStreams, VARIANT_BOOL wantSinks,
                                     VARIANT_BOOL wantResiduals, VARIANT_BOOL wantStreamErrors,
                                     VARIANT_BOOL wantContourErrors, VARIANT_BOOL wantCliffs, VARIANT_BOOL wantCodes,
                                     IUnknown** streams, IUnknown** sinks, IUnknown** residuals,
                                     IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffs,
                                     IUnknown** codes, IRasterDataset** surface) = 0;                       // 6

 protected:
  ~ITopoInterpolationOp() = default;
};

// The extraction operator. inside: keep the cells inside the shape.
struct IExtractionOp : IUnknown {
  QUOR_IID("{7EBB3CC7-FA0E-11D3-A708-0008C7D3AF6F}");
  // input: a raster seen through its where clause.
  virtual HRESULT ExtractByAttributes(IUnknown* input, IGeoDataset** out) = 0;                              // 3
  virtual HRESULT ExtractByCircle(IGeoDataset* raster, IUnknown* circle, VARIANT_BOOL inside,
                                  IGeoDataset** out) = 0;                                                   // 4
  virtual HRESULT ExtractByMask(IGeoDataset* raster, IGeoDataset* mask, IGeoDataset** out) = 0;              // 5
  virtual HRESULT ExtractByPoints(IGeoDataset* raster, IUnknown* points, VARIANT_BOOL inside,
                                  IGeoDataset** out) = 0;                                                   // 6
  virtual HRESULT ExtractByPolygon(IGeoDataset* raster, IUnknown* polygon, VARIANT_BOOL inside,
                                   IGeoDataset** out) = 0;                                                  // 7
  virtual HRESULT ExtractByRectangle(IGeoDataset* raster, IUnknown* envelope, VARIANT_BOOL inside,
                                     IGeoDataset** out) = 0;                                                // 8

 protected:
  ~IExtractionOp() = default;
};

// The extraction operator's point interface.
struct IExtractionPointsOp : IUnknown {
  QUOR_IID("{45D299A3-7103-4251-8CD9-C9411A1EB7A3}");
  // Slots 3 to 9 are called by no tool.
  virtual HRESULT Reserved3() = 0;  // 3
  virtual HRESULT Reserved4() = 0;  // 4
  virtual HRESULT Reserved5() = 0;  // 5
  virtual HRESULT Reserved6() = 0;  // 6
  virtual HRESULT Reserved7() = 0;  // 7
  virtual HRESULT Reserved8() = 0;  // 8
  virtual HRESULT Reserved9() = 0;  // 9
  virtual HRESULT ExtractValuesToPoints(IGeoDataset* points, IGeoDataset* raster, VARIANT_BOOL interpolate,
                                        VARIANT_BOOL addAttributes, IGeoDataset** out) = 0;                 // 10

 protected:
  ~IExtractionPointsOp() = default;
};

// The extraction operator's sampling interface. properties: a property set
// ("NumThreads").
struct IExtractionSampleOp : IUnknown {
  QUOR_IID("{4AEE724C-0701-4004-BCAC-07AB7690FB65}");
  // rasters: an IArray of rasters (or one raster).
  virtual HRESULT Sample(IGeoDataset* locations, IUnknown* rasters, LONG resampling, IUnknown* uniqueIdField,
                         VARIANT_BOOL multidimensional, ITable** out) = 0;                                  // 3
  virtual HRESULT SampleWithProperties(IGeoDataset* locations, IUnknown* rasters, LONG resampling,
                                       IUnknown* uniqueIdField, VARIANT_BOOL multidimensional, IUnknown* properties,
                                       ITable** out) = 0;                                                   // 4
  virtual HRESULT ExtractMultiValuesToPoints(IUnknown* points, IUnknown* second, IUnknown* first, IArray* rasters,
                                             IArray* fieldNames, VARIANT_BOOL bilinear, IUnknown** out) = 0;  // 5

 protected:
  ~IExtractionSampleOp() = default;
};

// The groundwater operator. A result object holds its rasters as bands.
struct IGroundwaterOp : IUnknown {
  QUOR_IID("{3C0ED7FB-B5C6-47CC-B708-081A5AA7A742}");
  virtual HRESULT DarcyFlow(IGeoDataset* head, IGeoDataset* porosity, IGeoDataset* thickness,
                            IGeoDataset* transmissivity, VARIANT_BOOL wantDirection, VARIANT_BOOL wantMagnitude,
                            IUnknown** out) = 0;                                                            // 3
  virtual HRESULT DarcyVelocity(IGeoDataset* head, IGeoDataset* porosity, IGeoDataset* thickness,
                                IGeoDataset* transmissivity, IUnknown** out) = 0;                           // 4
  virtual HRESULT ParticleTrack(IGeoDataset* direction, IGeoDataset* magnitude, IUnknown* source, BSTR trackFile,
                                VARIANT stepLength, VARIANT trackingTime, IGeoDataset** out) = 0;           // 5
  virtual HRESULT PorousPuff(BSTR trackFile, IGeoDataset* porosity, IGeoDataset* thickness, double mass,
                             VARIANT dispersionTime, VARIANT longitudinalDispersivity, VARIANT dispersivityRatio,
                             VARIANT retardation, VARIANT decay, IGeoDataset** out) = 0;                    // 6

 protected:
  ~IGroundwaterOp() = default;
};

// The multivariate operator. bands: the input bands; the file paths are
// the tools' signature, remap, dendrogram and statistics files.
struct IMultivariateOp : IUnknown {
  QUOR_IID("{EC146A20-91C6-11D5-B7ED-00D0591A8628}");
  virtual HRESULT ClassProbability(IUnknown* bands, BSTR signatureFile, LONG aPriori, VARIANT* aPrioriFile,
                                   VARIANT* maximumValue, IGeoDataset** out) = 0;                           // 3
  virtual HRESULT CreateSignatures(IUnknown* bands, IGeoDataset* samples, BSTR signatureFile,
                                   VARIANT_BOOL covariance) = 0;                                            // 4
  virtual HRESULT Dendrogram(BSTR signatureFile, BSTR dendrogramFile, VARIANT_BOOL variance,
                             VARIANT* lineWidth) = 0;                                                       // 5
  virtual HRESULT EditSignatures(IUnknown* bands, BSTR signatureFile, BSTR remapFile, BSTR outputFile,
                                 VARIANT* sampleInterval) = 0;                                              // 6
  virtual HRESULT IsoCluster(IUnknown* bands, BSTR signatureFile, LONG classes, VARIANT* iterations,
                             VARIANT* minimumClassSize, VARIANT* sampleInterval) = 0;                       // 7
  virtual HRESULT MLClassify(IUnknown* bands, BSTR signatureFile, VARIANT_BOOL confidence, LONG aPriori,
                             VARIANT* aPrioriFile, VARIANT* rejectFraction, IGeoDataset** out) = 0;         // 8
  virtual HRESULT PrincipalComponents(IUnknown* bands, BSTR dataFile, VARIANT* components, IGeoDataset** out) = 0;  // 9
  virtual HRESULT BandCollectionStats(IUnknown* bands, BSTR statisticsFile, VARIANT_BOOL matrices) = 0;      // 10

 protected:
  ~IMultivariateOp() = default;
};

// The zonal operator. geometry: 1 AREA, 2 PERIMETER, 3 THICKNESS, 4 CENTROID.
struct IZonalOp : IUnknown {
  QUOR_IID("{4606F16E-B47D-11D2-9F3B-00C04F8ED1D7}");
  virtual HRESULT ZonalStatistics(IGeoDataset* zones, IGeoDataset* values, LONG statistic, VARIANT_BOOL ignoreNoData,
                                  IGeoDataset** out) = 0;                                                   // 3
  // Slot 4 is called by no tool.
  virtual HRESULT Reserved4() = 0;                                                                           // 4
  virtual HRESULT ZonalGeometry(IGeoDataset* zones, LONG geometry, IGeoDataset** out) = 0;                   // 5
  virtual HRESULT ZonalGeometryAsTable(IGeoDataset* zones, ITable** out) = 0;                                // 6
  virtual HRESULT ZonalFill(IGeoDataset* zones, IGeoDataset* weights, IGeoDataset** out) = 0;                // 7
  virtual HRESULT TabulateArea(IGeoDataset* zones, IGeoDataset* classes, ITable** out) = 0;                  // 8

 protected:
  ~IZonalOp() = default;
};

// The zonal operator's table interface; statistics: the keyword as given.
struct IZonalTableOp : IUnknown {
  QUOR_IID("{7E59000F-C504-4EEF-AAF5-5D173E868D9D}");
  virtual HRESULT ZonalStatisticsAsTable(IGeoDataset* zones, IGeoDataset* values, VARIANT_BOOL ignoreNoData,
                                         BSTR statistics, ITable** out) = 0;                                // 3

 protected:
  ~IZonalTableOp() = default;
};

// The zonal histogram operator: counts per zone and class, and the name of
// the table's label field.
struct IZonalHistogramOp : IUnknown {
  QUOR_IID("{799FC30D-1644-11D4-9F69-00C04F8ED1D7}");
  // Slot 3 is called by no tool.
  virtual HRESULT Reserved3() = 0;                                                                           // 3
  virtual HRESULT ZonalHistogram(IGeoDataset* zones, IGeoDataset* values, IUnknown* classInfo, BSTR* labelField,
                                 ITable** out) = 0;                                                         // 4

 protected:
  ~IZonalHistogramOp() = default;
};

// The solar radiation operator: the surface, the topography and solar
// settings objects and the seven output names; the result an array of
// outputs by place.
struct ISolarRadiationOp : IUnknown {
  QUOR_IID("{C06D1D47-0005-4E68-989D-697AEF9D613E}");
  virtual HRESULT SolarRadiation(IGeoDataset* surface, IUnknown* topography, IUnknown* solar, BSTR output0,
                                 BSTR output1, BSTR output2, BSTR output3, BSTR output4, BSTR output5, BSTR output6,
                                 IUnknown** out) = 0;                                                       // 3

 protected:
  ~ISolarRadiationOp() = default;
};

// The density operator. areaScale: a double, the side in map units of one
// area unit.
struct IDensityOp : IUnknown {
  QUOR_IID("{09FF6572-F398-11D3-9F9B-00C04F8EF00E}");
  virtual HRESULT PointDensity(IGeoDataset* points, IUnknown* neighborhood, VARIANT* areaScale,
                               IGeoDataset** out) = 0;                                                      // 3
  virtual HRESULT LineDensity(IGeoDataset* lines, VARIANT* searchRadius, VARIANT* areaScale, IGeoDataset** out) = 0;  // 4
  virtual HRESULT KernelDensity(IGeoDataset* features, VARIANT* searchRadius, VARIANT* areaScale,
                                IGeoDataset** out) = 0;                                                     // 5

 protected:
  ~IDensityOp() = default;
};

// The distance operator's Euclidean interface. The Euclidean result holds
// the wanted rasters as bands.
struct IRasterDistanceOp : IUnknown {
  QUOR_IID("{4606F16D-B47D-11D2-9F3B-00C04F8ED1D7}");
  virtual HRESULT EuclideanDistance(IGeoDataset* sources, VARIANT_BOOL wantDistance, VARIANT_BOOL wantDirection,
                                    VARIANT_BOOL wantAllocation, VARIANT* maximumDistance, VARIANT* valueRaster,
                                    IUnknown** out) = 0;                                                    // 3
  virtual HRESULT Corridor(IGeoDataset* first, IGeoDataset* second, IGeoDataset** out) = 0;                  // 4
  virtual HRESULT CostPath(IGeoDataset* destinations, IGeoDataset* costDistance, IGeoDataset* backLink, LONG pathType,
                           IGeoDataset** out) = 0;                                                          // 5

 protected:
  ~IRasterDistanceOp() = default;
};

// The distance operator's cost interface. characteristics: the source
// characteristics property set, or null.
struct IRasterCostDistanceOp : IUnknown {
  QUOR_IID("{9D399A0A-9390-4F7A-AFBB-D051F1CCCF90}");
  virtual HRESULT CostDistance(IGeoDataset* sources, IGeoDataset* cost, IUnknown* characteristics,
                               VARIANT_BOOL wantDistance, VARIANT_BOOL wantBackLink, VARIANT_BOOL wantAllocation,
                               VARIANT* maximumDistance, VARIANT* valueRaster, IRasterDataset** distance,
                               IRasterDataset** backLink, IRasterDataset** allocation) = 0;                 // 3
  virtual HRESULT PathDistance(IGeoDataset* sources, VARIANT* cost, IUnknown* characteristics,
                               VARIANT_BOOL wantDistance, VARIANT_BOOL wantBackLink, VARIANT_BOOL wantAllocation,
                               VARIANT* surface, VARIANT* horizontalRaster, VARIANT* horizontalFactor,
                               VARIANT* verticalRaster, VARIANT* verticalFactor, VARIANT* maximumDistance,
                               VARIANT* valueRaster, IRasterDataset** distance, IRasterDataset** backLink,
                               IRasterDataset** allocation) = 0;                                            // 4
  // False: the operator's engine is not the usual one (the tools warn).
  virtual HRESULT get_EngineAvailable(VARIANT_BOOL* available) = 0;                                         // 5
  virtual HRESULT CostConnectivity(IGeoDataset* regions, IGeoDataset* cost, ITable* neighbors,
                                   IGeoDataset* allocation, IGeoDataset* regionFeatures, IGeoDataset* sourceRaster,
                                   IUnknown** network, IUnknown** connections) = 0;                         // 6
  // The raster of the sources of the last CostDistance.
  virtual HRESULT get_SourceRaster(IGeoDataset** raster) = 0;                                               // 7
  // The setting cost connectivity gives 0.
  virtual HRESULT put_Setting(LONG value) = 0;                                                              // 8

 protected:
  ~IRasterCostDistanceOp() = default;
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
// The families whose methods are all still to come.
bool RegisterPendingFamilyOps();
bool RegisterSurfaceOps();
bool RegisterInterpolationOps();
bool RegisterExtractionOps();
bool RegisterGroundwaterOps();
bool RegisterMultivariateOps();
bool RegisterZonalOps();
bool RegisterZonalHistogramOps();
bool RegisterSolarRadiationOps();
bool RegisterDensityOps();
bool RegisterDistanceOps();
// The neighbourhood data type (in place of the plain text type): its
// values parse their text and hand out the neighbourhood object.
bool RegisterNeighborhoodValueType();

}  // namespace quor::raster
