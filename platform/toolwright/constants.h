/*
 * Holds the names that tools and environment settings are known by, as wide string constants. One
 * macro list drives both the tool constants declared here and the array that All and Find work on,
 * so the two share one order and cannot drift apart. The setting names are a plain set of
 * constants, handed to the environment manager to look a setting up.
 */
#pragma once
// Tool names: one constant per tool, c_<Name> holding L"<Name>", the tool's
// class name without its GPZU or GP prefix. The list below is the one table.
#include <span>
#include <string_view>

// Takes the name of another macro and applies it to each tool name in turn, so a new tool needs
// one new X line here. Each entry ends in a backslash, the last one too; the blank line after it
// ends the macro and must stay, or the struct's first line would be swallowed. A name may appear
// only once, since a repeat would declare the same constant twice.
#define GPZU_TOOL_NAMES(X) \
  X(Viewshed) \
  X(Viewshed2) \
  X(TopoToRaster) \
  X(TopoToRasterByFile) \
  X(Lookup) \
  X(ReclassByTable) \
  X(ReclassByASCIIFile) \
  X(Slice) \
  X(MultiOutputMapAlgebra) \
  X(SingleOutputMapAlgebra) \
  X(ClassProbability) \
  X(CreateSignatures) \
  X(Dendrogram) \
  X(EditSignatures) \
  X(MLClassify) \
  X(PorousPuff) \
  X(SegmentMeanShift) \
  X(ComputeSegmentAttributes) \
  X(TrainMaximumLikelihoodClassifier) \
  X(TrainSupportVectorClassifier) \
  X(TrainIsoClusterClassifier) \
  X(ClassifyRaster) \
  X(CreateAccuracyAssessmentPoints) \
  X(UpdateAccuracyAssessmentPoints) \
  X(ComputeConfusionMatrix) \
  X(TrainRandomTreesClassifier) \
  X(RemoveRasterSegmentTilingArtifacts) \
  X(And) \
  X(Not) \
  X(RightShift) \
  X(LeftShift) \
  X(XOr) \
  X(Or) \
  X(Con) \
  X(Pick) \
  X(SetNull) \
  X(Idw) \
  X(NaturalNeighbor) \
  X(Trend) \
  X(Spline) \
  X(Kriging) \
  X(CellStatistics) \
  X(Popularity) \
  X(Rank) \
  X(HighestPosition) \
  X(LowestPosition) \
  X(Combine) \
  X(EqualToFrequency) \
  X(GreaterThanFrequency) \
  X(LessThanFrequency) \
  X(BooleanAnd) \
  X(BooleanNot) \
  X(IsNull) \
  X(Test) \
  X(NotEqual) \
  X(EqualTo) \
  X(LessThanEqual) \
  X(LessThan) \
  X(GreaterThanEqual) \
  X(GreaterThan) \
  X(CombinatorialXOr) \
  X(CombinatorialOr) \
  X(CombinatorialAnd) \
  X(BooleanXOr) \
  X(BooleanOr) \
  X(Plus) \
  X(Int) \
  X(SquareRoot) \
  X(Square) \
  X(RoundUp) \
  X(RoundDown) \
  X(Power) \
  X(Float) \
  X(Abs) \
  X(Log10) \
  X(Log2) \
  X(Ln) \
  X(Exp10) \
  X(Exp2) \
  X(Exp) \
  X(Negate) \
  X(Mod) \
  X(Divide) \
  X(Times) \
  X(Minus) \
  X(Diff) \
  X(Over) \
  X(InList) \
  X(FocalStatistics) \
  X(FocalFlow) \
  X(Filter) \
  X(LineStatistics) \
  X(PointStatistics) \
  X(BlockStatistics) \
  X(Aspect) \
  X(Contour) \
  X(ContourList) \
  X(Curvature) \
  X(CutFill) \
  X(HillShade) \
  X(ObserverPoints) \
  X(Slope) \
  X(Visibility) \
  X(Reclassify) \
  X(RescaleByFunction) \
  X(ATan2) \
  X(TanH) \
  X(Tan) \
  X(SinH) \
  X(Sin) \
  X(CosH) \
  X(Cos) \
  X(ATanH) \
  X(ATan) \
  X(ASinH) \
  X(ASin) \
  X(ACosH) \
  X(ACos) \
  X(Watershed) \
  X(SnapPourPoint) \
  X(FlowLength) \
  X(FlowAccumulation) \
  X(FlowDirection) \
  X(Fill) \
  X(Basin) \
  X(Sink) \
  X(StreamLink) \
  X(StreamOrder) \
  X(StreamToFeature) \
  X(PointDensity) \
  X(KernelDensity) \
  X(LineDensity) \
  X(Aggregate) \
  X(BoundaryClean) \
  X(Thin) \
  X(RegionGroup) \
  X(MajorityFilter) \
  X(Nibble) \
  X(Shrink) \
  X(Expand) \
  X(Corridor) \
  X(CostPath) \
  X(CostBackLink) \
  X(CostAllocation) \
  X(CostDistance) \
  X(EucAllocation) \
  X(EucDistance) \
  X(EucDirection) \
  X(PathBackLink) \
  X(PathAllocation) \
  X(PathDistance) \
  X(CostConnectivity) \
  X(ExtractByAttributes) \
  X(ExtractByRectangle) \
  X(ExtractByCircle) \
  X(ExtractByPolygon) \
  X(ExtractByPoints) \
  X(ExtractByMask) \
  X(ExtractValuesToPoints) \
  X(ExtractMultiValuesToPoints) \
  X(Sample) \
  X(ZonalStatisticsAsTable) \
  X(ZonalGeometry) \
  X(ZonalGeometryAsTable) \
  X(TabulateArea) \
  X(ZonalFill) \
  X(ZonalStatistics) \
  X(ZonalHistogram) \
  X(WeightedOverlay) \
  X(WeightedSum) \
  X(Fuzzification) \
  X(FuzzyOverlay) \
  X(LocateRegions) \
  X(BandCollectionStats) \
  X(IsoCluster) \
  X(PrincipalComponents) \
  X(DarcyFlow) \
  X(DarcyVelocity) \
  X(ParticleTrack) \
  X(CreateConstantRaster) \
  X(CreateRandomRaster) \
  X(CreateNormalRaster) \
  X(AreaSolarRadiation) \
  X(PointsSolarRadiation) \
  X(SolarRadiationGraphics) \
  X(RasterCalculator) \

// The array behind All and Find is built from the list alone, so c_ZStatsTable is no entry of its
// own; its text matches the ZonalStatisticsAsTable entry, and Find returns that one. Compare names
// by text, since two constants with equal text need not share an address.
struct GPZUFuncCons {
// X(Slope) becomes c_Slope = L"Slope". Both operators use the name unexpanded, so a macro that
// happens to be called like a tool does not change it.
#define GPZU_TOOL_NAME_CONSTANT(n) static constexpr const wchar_t* c_##n = L## #n;
  GPZU_TOOL_NAMES(GPZU_TOOL_NAME_CONSTANT)
#undef GPZU_TOOL_NAME_CONSTANT
  // The zonal statistics table tool under its short constant name.
  static constexpr const wchar_t* c_ZStatsTable = L"ZonalStatisticsAsTable";

  // Every tool name, in table order.
  static std::span<const wchar_t* const> All();
  // The constant equal to the name without regard to case, or null.
  static const wchar_t* Find(std::wstring_view name);
};

// The environment settings the tools read, by the names the environment
// manager knows them by.
struct GPEnvConstants {
  static constexpr const wchar_t* c_extent = L"extent";
  static constexpr const wchar_t* c_cellSize = L"cellSize";
  // May name a raster or a feature class, so it is read apart from the settings that the host
  // resolves.
  static constexpr const wchar_t* c_mask = L"mask";
  static constexpr const wchar_t* c_snapRaster = L"snapRaster";
  // The base for relative output paths and for default output names.
  static constexpr const wchar_t* c_workspace = L"workspace";
  static constexpr const wchar_t* c_scratchWorkspace = L"scratchWorkspace";
  static constexpr const wchar_t* c_outputCoordinateSystem = L"outputCoordinateSystem";
  static constexpr const wchar_t* c_parallelProcessingFactor = L"parallelProcessingFactor";
  static constexpr const wchar_t* c_pyramid = L"pyramid";
};
