#pragma once
// Faces of the environment manager that a script run reads: the layers a
// name can stand for, the flag a script run turns off while it runs, and
// the analysis environment that the settings (extent, cell size, snap
// raster, mask, output coordinate system) make.
#include "platform/basalt/string.h"
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/gp/interfaces.h"

#include <initializer_list>
#include <string>

// Finds the dataset a layer name stands for.
struct IGPLayerLookup : IUnknown {
  QUOR_IID("{37F2EED3-DA4A-4A4E-B4EB-520B17ADF3FA}");
  // A raster layer value (IGPValue); S_FALSE and null when the name stands
  // for nothing.
  virtual HRESULT FindLayer(BSTR name, IUnknown** layer) = 0;

 protected:
  ~IGPLayerLookup() = default;
};

// The environment manager's layers.
struct IGPEnvironmentLayers : IUnknown {
  QUOR_IID("{ABE9DAF6-69DD-4B6A-848B-857369170187}");
  virtual HRESULT get_Layers(IGPLayerLookup** layers) = 0;

 protected:
  ~IGPEnvironmentLayers() = default;
};

// Whether tools add their outputs to the display. A script turns it off for
// its run and back on after; the command-line host has no display and only
// keeps the flag (on by default).
struct IGPOutputDisplay : IUnknown {
  QUOR_IID("{E6A5B1C0-C8BE-4F8A-93F7-EA90324B5B33}");
  virtual HRESULT get_AddOutputsToDisplay(VARIANT_BOOL* add) = 0;
  virtual HRESULT put_AddOutputsToDisplay(VARIANT_BOOL add) = 0;

 protected:
  ~IGPOutputDisplay() = default;
};

// The environment as a script sees it.
struct IGPScriptEnvironment : IUnknown {
  QUOR_IID("{FA365292-DB48-438A-860C-3CC58BF5B43A}");
  // A new analysis environment from the run's settings; E_INVALIDARG with
  // the reason for a setting that cannot be applied (a mask that does not
  // open as a raster, say).
  virtual HRESULT GetAnalysisEnvironment(IRasterAnalysisEnvironment** env, BSTR* error) = 0;

 protected:
  ~IGPScriptEnvironment() = default;
};

namespace quor::host {

// The analysis environment of the settings: extent, cellSize (a number,
// MAXOF, MINOF or a raster), snapRaster, mask and outputCoordinateSystem.
// Empty settings leave the environment's defaults.
HRESULT AnalysisEnvironmentOf(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment** env,
                              std::wstring* error);

// Why a text is no value of the named setting, with the form the setting
// takes; empty when it is one. An empty text clears a setting and is always
// one. Only the form is checked: whether a named raster opens is the run's
// to find out, where it can say why.
std::wstring WhySettingTextIsNoValue(IGPEnvironmentManager* settings, const std::wstring& name,
                                     const std::wstring& text);

// Threads for a parallelProcessingFactor text ("4", "50%") out of the given
// count; an empty or unreadable factor leaves the count, and the answer is
// always 1..4096.
int32_t ThreadsOfProcessFactor(const String& factor, int32_t threads);

// How the run stores its raster outputs: the compression and pyramid
// settings, and the threads parallelProcessingFactor gives.
data::RasterOutputSettings RasterOutputSettingsOf(IGPEnvironmentManager* settings);

// The lookup of the manager's layers: the host keeps no map, so a layer is
// a raster dataset by its path, a relative one taken in the workspace
// setting's folder (else in the current folder).
ComPtr<IGPLayerLookup> MakeLayerLookup(IGPEnvironmentManager* settings);

// The named settings of a manager (the same setting objects), for a step
// that is to apply only those.
ComPtr<IGPEnvironmentManager> MakeEnvironmentView(IGPEnvironmentManager* all,
                                                  std::initializer_list<const wchar_t*> names);

}  // namespace quor::host
