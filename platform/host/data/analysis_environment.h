#pragma once
// The raster analysis environment: the output workspace and coordinate
// system, cell size, extent, snap raster and mask under which inputs are
// brought onto one analysis grid. docs/analysis-environment.md gives the
// rules; ResolveAnalysisGrid applies them.
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"

#include <vector>

// How a cell size or extent setting is given.
enum quorRasterEnvSettingEnum : int32_t {
  quorRasterEnvMinOf = 1,  // smallest cell / intersection of the inputs
  quorRasterEnvMaxOf = 2,  // largest cell / union of the inputs (the default cell size)
  quorRasterEnvValue = 3,  // the value given
};

struct IGeoAnalysisEnvironment : IUnknown {
  QUOR_IID("{3297E9C8-93A1-11D2-9F33-00C04F8ED1D7}");
  virtual HRESULT putref_OutWorkspace(IWorkspace* ws) = 0;                  // 3
  virtual HRESULT get_OutWorkspace(IWorkspace** ws) = 0;
  virtual HRESULT putref_OutSpatialReference(ISpatialReference* sr) = 0;
  virtual HRESULT get_OutSpatialReference(ISpatialReference** sr) = 0;      // 6: null when none is set
};

struct IRasterAnalysisEnvironment : IGeoAnalysisEnvironment {
  QUOR_IID("{3297E9C5-93A1-11D2-9F33-00C04F8ED1D7}");
  using Base = IGeoAnalysisEnvironment;
  // value: a number (type 3), or a raster or dataset whose cell size is
  // taken (type 3), or nothing for types 1 and 2.
  virtual HRESULT SetCellSize(LONG type, VARIANT* value) = 0;               // 7
  // The size is NaN unless the type is 3.
  virtual HRESULT GetCellSize(LONG* type, double* size) = 0;                // 8
  // extent: an envelope or a dataset (type 3), nothing for types 1 and 2;
  // snap: a raster or raster dataset, or nothing.
  virtual HRESULT SetExtent(LONG type, VARIANT* extent, VARIANT* snap) = 0; // 9
  // The envelope is null unless the type is 3.
  virtual HRESULT GetExtent(LONG* type, IEnvelope** extent) = 0;            // 10
  // A raster dataset, band or raster; null clears it.
  virtual HRESULT putref_Mask(IUnknown* mask) = 0;                          // 11
  virtual HRESULT get_Mask(IUnknown** mask) = 0;
  // 1: fill what is not set from the defaults (the default workspace).
  virtual HRESULT UseDefaults(LONG use) = 0;                                // 13
  virtual HRESULT putref_SnapRaster(IUnknown* snap) = 0;
  virtual HRESULT get_SnapRaster(IUnknown** snap) = 0;
  virtual HRESULT put_ResampleMethod(rstResamplingTypes method) = 0;
  virtual HRESULT get_ResampleMethod(rstResamplingTypes* method) = 0;
};

// What an operator or engine answers so that a tool can hand it its
// environment. An environment object answers it too.
struct IRasterAnalysisPrivate : IUnknown {
  QUOR_IID("{A120686C-2FF5-11D3-9F4B-00C04F8ED1D7}");
  // The mask as the caller's value (a data element or path object), kept
  // as given; putref_Mask of the environment takes the opened dataset.
  virtual HRESULT putref_MaskValue(IUnknown* value) = 0;                    // 3
  virtual HRESULT get_MaskValue(IUnknown** value) = 0;
  // A raster whose grid stands in for the extent until an extent is set.
  virtual HRESULT putref_GridRaster(IUnknown* raster) = 0;
  virtual HRESULT get_GridRaster(IUnknown** raster) = 0;
  // Takes the settings of env (copied; later changes of env do not apply).
  virtual HRESULT putref_Environment(IRasterAnalysisEnvironment* env) = 0;  // 7
  // The environment in use (the object itself for an environment).
  virtual HRESULT get_Environment(IRasterAnalysisEnvironment** env) = 0;
  // An independent copy of the environment in use.
  virtual HRESULT CopyEnvironment(IRasterAnalysisEnvironment** copy) = 0;
  // The extent the settings give for this cell size; type in/out.
  virtual HRESULT ComputeExtent(double cellSize, LONG* type, IEnvelope** extent, LONG, LONG) = 0;  // 10
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT get_ThreadCount(LONG* count) = 0;                         // 18
  virtual HRESULT put_ThreadCount(LONG count) = 0;                          // 19
};

// Resampling as the geoprocessing settings name it (the order of the
// "NEAREST,BILINEAR,CUBIC" keywords, then majority).
enum quorGeoAnalysisResampleEnum : int32_t {
  quorGeoAnalysisResampleNearest = 0,
  quorGeoAnalysisResampleBilinear = 1,
  quorGeoAnalysisResampleCubic = 2,
  quorGeoAnalysisResampleMajority = 3,
};

// The environment's settings face: the resampling of inputs read onto the
// grid, the same setting as IRasterAnalysisEnvironment's. The reserved
// slots keep the layout callers reach by number.
struct IRasterAnalysisSettings : IUnknown {
  QUOR_IID("{823763C2-2855-43D2-88CF-321815C17685}");
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT put_ResampleMethod(quorGeoAnalysisResampleEnum method) = 0;   // 13
  virtual HRESULT get_ResampleMethod(quorGeoAnalysisResampleEnum* method) = 0;  // 14
};

constexpr CLSID CLSID_RasterAnalysis = quor::MakeGuid("{3549C4F9-F9C2-11D3-9F64-00C04F8ED1D7}");

namespace quor::data {

HRESULT CreateAnalysisEnvironment(IRasterAnalysisEnvironment** out);

// The grid every input is brought onto: spatial reference, extent (a whole
// number of cells), square cells.
struct AnalysisGrid {
  ComPtr<ISpatialReference> sr;
  Box extent;
  double cell = 0;
  LONG columns = 0, rows = 0;
};

// Resolves the grid from the settings and the inputs (rasters, bands or
// raster datasets; the first is the reference input). Fails, saying why,
// when nothing gives a cell size or the extent is empty.
HRESULT ResolveAnalysisGrid(IRasterAnalysisEnvironment* env, const std::vector<IUnknown*>& inputs,
                            AnalysisGrid* grid);
// Puts a raster on the grid (reads through GDAL's warper when it differs)
// with the environment's resampling.
HRESULT MatchRasterToGrid(IRaster* raster, const AnalysisGrid& grid, rstResamplingTypes method);
// Clears the validity of every cell of the block (top-left cell column,
// row of the grid) where the environment's mask has no data; S_FALSE when
// there is no mask.
HRESULT ApplyAnalysisMask(IRasterAnalysisEnvironment* env, const AnalysisGrid& grid, LONG column, LONG row,
                          IPixelBlock* block);

// A raster of the input (a raster, band or raster dataset), new and owned
// by the caller; E_INVALIDARG for anything else.
HRESULT RasterOfInput(IUnknown* input, IRaster** raster);

// A base for operators: answers IRasterAnalysisPrivate over an environment
// of its own. Derive a ComObject from it: ComObject<IMyOp, AnalysisPrivateBase>.
class AnalysisPrivateBase : public IRasterAnalysisPrivate {
 public:
  HRESULT putref_MaskValue(IUnknown* value) override;
  HRESULT get_MaskValue(IUnknown** value) override;
  HRESULT putref_GridRaster(IUnknown* raster) override;
  HRESULT get_GridRaster(IUnknown** raster) override;
  HRESULT putref_Environment(IRasterAnalysisEnvironment* env) override;
  HRESULT get_Environment(IRasterAnalysisEnvironment** env) override;
  HRESULT CopyEnvironment(IRasterAnalysisEnvironment** copy) override;
  HRESULT ComputeExtent(double cellSize, LONG* type, IEnvelope** extent, LONG, LONG) override;
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT get_ThreadCount(LONG* count) override;
  HRESULT put_ThreadCount(LONG count) override;

 protected:
  ~AnalysisPrivateBase() = default;
  IRasterAnalysisEnvironment* Env();  // made on first use

 private:
  ComPtr<IRasterAnalysisEnvironment> env_;
  LONG threads_ = 0;  // 0: the processor count
};

}  // namespace quor::data
