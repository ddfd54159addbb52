#pragma once
// The host's map-algebra engine: statements "reference = expression" run on
// rasters block by block over the raster engine's core.
//
// Statement syntax (docs/map-algebra-engine.md has the whole grammar):
//   [name] = expression          one statement per line or separated by ';'
//   [name]                       a bound input, an earlier result or an output
//   "path"                       a raster dataset by path ("" inside for ")
//   $$NCOLS, PI, 0.10000000000000001, CON(...), a + b * c, x IN {1, 2}
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"
#include "platform/host/gp/interfaces.h"

// Both class IDs make the same engine: the first is the map algebra tools',
// the second the fuzzy and rescale tools'.
inline constexpr CLSID CLSID_MapAlgebraOp = quor::MakeGuid("{4606F162-B47D-11D2-9F3B-00C04F8ED1D7}");
inline constexpr CLSID CLSID_MapAlgebraOp2 = quor::MakeGuid("{E4DD1A05-FAFF-4DEA-ABB3-DB7D99905968}");

struct IMapAlgebraOp : IUnknown {
  QUOR_IID("{4606F163-B47D-11D2-9F3B-00C04F8ED1D7}");
  // Takes one statement or several; E_FAIL (with a message) when the text
  // does not parse or names a function the engine does not provide.
  virtual HRESULT Statement(BSTR text) = 0;
  // Runs what Statement took, in order; each result is then bound to its name.
  virtual HRESULT Run() = 0;
  // The raster dataset bound to the name (it answers IGeoDataset and
  // IRasterDataset); S_FALSE and null when nothing is bound to it.
  virtual HRESULT Result(BSTR name, IUnknown** result) = 0;
  // Drops the name; a raster the engine made for it is deleted.
  virtual HRESULT Forget(BSTR name) = 0;
};

struct IMapAlgebraBinding : IUnknown {
  QUOR_IID("{8EAFF878-8C5E-42B5-B8B2-14AFE77811FE}");
  // The reference under which a statement writes the output dataset at the
  // path (GPRasterFuncBase::GetOutputDatasetName's text).
  virtual HRESULT OutputReference(BSTR outputPath, BSTR* reference) = 0;
  // The output path back from an output's reference; S_FALSE when the
  // reference names no output.
  virtual HRESULT DatasetName(BSTR reference, BSTR* outputPath) = 0;
  // Binds a raster dataset, band or raster and gives its reference.
  virtual HRESULT BindInput(IUnknown* input, BSTR* reference) = 0;
};

struct IMapAlgebraUsage : IUnknown {
  QUOR_IID("{DC757644-B767-43F9-A9E0-2C9D1635937C}");
  // "(code) NAME(role, role, ...)", code F floating point, I integer, *
  // following the arguments; E_FAIL for a function the engine lacks.
  virtual HRESULT Usage(BSTR name, LONG brief, LONG reserved, BSTR* text) = 0;
};

// Where the engine's errors go: each is added to the sink when one is set,
// and the last one's text is kept.
struct IMapAlgebraMessages : IUnknown {
  QUOR_IID("{6B0C8E57-2F4A-4C83-9E1D-8A4F3B27C915}");
  virtual HRESULT putref_Messages(IGPMessages* sink) = 0;
  virtual HRESULT get_LastError(BSTR* text) = 0;
};

namespace quor::mapalgebra {

// A new engine, as BsCreateInstance makes it for either class ID.
HRESULT CreateMapAlgebraOp(IUnknown* outer, REFIID riid, void** ppv);
// Registers both class IDs (done at load as well); a caller that only
// creates the engine by class ID calls it so that the library stays linked.
bool RegisterMapAlgebraClasses();

}  // namespace quor::mapalgebra
