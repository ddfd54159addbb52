#pragma once
// GPRARenderer: makes the symbology of an output raster. The renderer it
// hands out records what was chosen (classified, unique values or
// stretched; ramp, classes, method, field) and lets a builder fix class
// breaks, labels and colours afterwards. Colours are 0x00BBGGRR.
#include "platform/basalt/string.h"
#include "platform/com/bstr.h"
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include <cstdint>
#include <string>

enum quorSymbologyKind : int32_t {
  quorSymbologyNone = 0,
  quorSymbologyClassified = 1,
  quorSymbologyUnique = 2,
  quorSymbologyStretched = 3,
  // Several bands drawn together, stretched.
  quorSymbologyMultiBand = 4,
};

struct IRasterSymbology : IUnknown {
  QUOR_IID("{7D2C9E41-5B6A-4F18-8C3E-0A9B1D2E3F45}");
  virtual HRESULT get_Kind(int32_t* kind) = 0;
  virtual HRESULT get_Ramp(BSTR* ramp) = 0;
  virtual HRESULT get_Method(CLSID* method) = 0;
  virtual HRESULT get_Flag(VARIANT_BOOL* flag) = 0;
  virtual HRESULT get_StretchType(int32_t* type) = 0;
  virtual HRESULT put_StretchType(int32_t type) = 0;
  virtual HRESULT get_Field(BSTR* field) = 0;
  virtual HRESULT put_Field(BSTR field) = 0;
  virtual HRESULT get_ClassCount(int32_t* count) = 0;
  // Breaks are one more than classes; setting the count resizes both.
  virtual HRESULT put_ClassCount(int32_t count) = 0;
  virtual HRESULT get_Break(int32_t index, double* value) = 0;
  virtual HRESULT put_Break(int32_t index, double value) = 0;
  virtual HRESULT get_Label(int32_t index, BSTR* label) = 0;
  virtual HRESULT put_Label(int32_t index, BSTR label) = 0;
  virtual HRESULT get_Colour(int32_t index, uint32_t* colour) = 0;
  virtual HRESULT put_Colour(int32_t index, uint32_t colour) = 0;
  // One line: kind, ramp, classes and what was fixed.
  virtual HRESULT Describe(BSTR* text) = 0;
  // Display settings by name, as the host's renderer keeps them; a setting
  // never given reads as VT_EMPTY.
  virtual HRESULT put_Setting(BSTR name, VARIANT value) = 0;
  virtual HRESULT get_Setting(BSTR name, VARIANT* value) = 0;

 protected:
  ~IRasterSymbology() = default;
};

class GPRARenderer {
 public:
  GPRARenderer() = default;
  // Each fills out with a new IRasterSymbology (as IUnknown); E_POINTER for a
  // null raster or out pointer.
  HRESULT GetClassifiedSymbology(IUnknown* raster, const wchar_t* ramp, bool flag, int32_t classes, GUID method,
                                 IUnknown** out);
  // One class per value of the raster's first band (its attribute table's
  // values, else the values an integer band holds), labelled with the
  // value; none for a raster whose values cannot be listed.
  HRESULT GetUniqueSymbology(IUnknown* raster, const wchar_t* ramp, bool flag, const wchar_t* field, IUnknown** out);
  HRESULT GetStretchSymbology(IUnknown* raster, const wchar_t* ramp, int32_t stretchType, bool flag, IUnknown** out);
};

// The host's multi-band renderer, not yet given a raster: settings first,
// then Update with the raster (E_POINTER without one).
struct IMultiBandSymbology : IUnknown {
  QUOR_IID("{5E2B7C10-3A4D-4F8E-9B61-2C7D8E9F0A13}");
  virtual HRESULT Update(IUnknown* raster) = 0;

 protected:
  ~IMultiBandSymbology() = default;
};
quor::ComPtr<IMultiBandSymbology> MakeMultiBandSymbology();

// A symbology of no kind yet, for builders that make their own.
quor::ComPtr<IRasterSymbology> MakeRasterSymbology(int32_t kind, const wchar_t* ramp);
// The one-line description of a renderer made here; empty for anything else.
// Inline, so that the command-line host can print it without linking here.
inline std::wstring DescribeSymbology(IUnknown* renderer) {
  quor::ComPtr<IRasterSymbology> s;
  if (!renderer || FAILED(renderer->QueryInterface(uuidof<IRasterSymbology>(), s.put_void())) || !s) return {};
  BSTR text = nullptr;
  s->Describe(&text);
  std::wstring out = text ? text : L"";
  SysFreeString(text);
  return out;
}
