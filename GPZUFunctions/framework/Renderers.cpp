// After a run: the symbology of each raster output, chosen by the tool's
// renderer category and the output's label.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/framework/UpdateRules.h"
#include "GPZUFunctions/runtime/module_state.h"

#include "GPZUFunctions/runtime/module_text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/renderer.h"

#include <cfloat>

using quor::ComPtr;
using quor::host::As;
using gpzu::module::ModuleText;

namespace {

bool Same(const String& a, const wchar_t* b) { return a.CompareNoCase(b) == 0; }
// Labels are recognised by their text, not by a number: the display name has to equal the module
// text of the id, apart from case. Changing one of those texts therefore also changes which
// outputs are matched.
bool SameId(const String& a, uint32_t id) { return a.CompareNoCase(ModuleText(id).c_str()) == 0; }

// Folds every failure into E_FAIL and every success code, S_FALSE included, into S_OK.
HRESULT Failed(HRESULT hr) { return FAILED(hr) ? E_FAIL : S_OK; }

ComPtr<IRasterSymbology> SymbologyOf(IUnknown* r) { return As<IRasterSymbology>(r); }

// One row of a fixed class table: where the class starts, and how it is labelled and coloured. The
// row's position is the class index.
struct FixedClass {
  uint32_t label;  // 0: keeps its label
  double lower;
  uint32_t colour;
};

// Ten classes of the aspect wheel; position 10 takes 360 only.
constexpr FixedClass kAspect[] = {
    {3360, -1.0, 0xAFAFAF},    {3362, -0.000001, 0x0000FF}, {3364, 22.5, 0x00A5FF}, {3361, 67.5, 0x00FFFF},
    {3367, 112.5, 0x00FF00},   {3366, 157.5, 0xFFFF00},     {3368, 202.5, 0xFFA500}, {3369, 247.5, 0xFF0000},
    {3365, 292.5, 0xFF00FF},   {3363, 337.5, 0x0000FF},
};
constexpr uint32_t kBackLink[][2] = {
    {3388, 0xAFAFAF}, {3389, 0x00FFFF}, {3390, 0x00FF00}, {3391, 0xFFFF00}, {3392, 0xFFA500},
    {3393, 0xFF0000}, {3394, 0xFF00FF}, {3395, 0x0000FF}, {3396, 0x00A5FF},
};
// The spacing of doubles just above 1. As the start of the middle class it leaves a tiny band
// below 0 between losses and gains, so rounding noise of that size isn't counted as a negative
// value.
constexpr double kEps = 2.220446049250313e-16;
constexpr FixedClass kCutFill[] = {
    {3376, -DBL_MAX, 0x0000FF}, {3377, -kEps, 0x7F7F7F}, {3378, 0.0, 0xFF0000},
};

void Fix(IRasterSymbology* s, int32_t i, uint32_t label, uint32_t colour) {
  if (label) s->put_Label(i, BString(ModuleText(label)));
  s->put_Colour(i, colour);
}

// Ten classes need eleven breaks: ten starts from the table and the end at 360. The last class,
// from 337.5, has the colour of the second, from just below 0 to 22.5, so the wheel closes across
// 0. A value of -1 falls in the first class, apart from the directions.
HRESULT AspectRenderer(IUnknown* raster, IUnknown** out) {
  if (!raster) return E_FAIL;
  auto s = MakeRasterSymbology(quorSymbologyClassified, L"");
  if (!s) return E_FAIL;
  s->put_ClassCount(10);
  for (int32_t i = 0; i < 10; ++i) {
    s->put_Break(i, kAspect[i].lower);
    Fix(s.get(), i, kAspect[i].label, kAspect[i].colour);
  }
  s->put_Break(10, 360.0);
  *out = As<IUnknown>(s.get()).Detach();
  return S_OK;
}

// Values the reclass and weighted outputs are counted by: the rows of an
// integer raster's attribute table; 26 (classes) without one.
int32_t ValueCount(IUnknown* raster) {
  // This start value is one above the limit of 25 that the caller tests, so a raster whose rows
  // can't be counted is drawn in classes.
  int32_t count = 26;
  auto props = As<IRasterProps>(raster);
  auto bands = As<IRasterBandCollection>(raster);
  VARIANT_BOOL integer = VARIANT_FALSE;
  ComPtr<IRasterBand> band;
  ComPtr<ITable> table;
  LONG rows = 0;
  if (props && SUCCEEDED(props->get_IsInteger(&integer)) && integer != VARIANT_FALSE && bands &&
      SUCCEEDED(bands->Item(0, band.put())) && band && SUCCEEDED(band->get_AttributeTable(table.put())) && table &&
      SUCCEEDED(table->RowCount(nullptr, &rows)))
    count = static_cast<int32_t>(rows);
  return count;
}

// The answer is 0 when the raster has no band collection. Callers compare with 1, so such a raster
// takes the multiband way.
LONG BandCount(IUnknown* raster) {
  auto bands = As<IRasterBandCollection>(raster);
  LONG n = 0;
  if (bands) bands->get_Count(&n);
  return n;
}

bool RasterHasFirstBand(IUnknown* raster) {
  auto bands = As<IRasterBandCollection>(raster);
  ComPtr<IRasterBand> band;
  return bands && SUCCEEDED(bands->Item(0, band.put())) && band;
}

HRESULT Setting(IRasterSymbology* s, const wchar_t* name, const Variant& v) {
  return s->put_Setting(BString(name), v);
}

// Several bands of a solar output, stretched; the settings come before the
// raster. A failed update is the result, with no renderer.
HRESULT MultiBandRenderer(IUnknown* raster, bool viewshed, IUnknown** out) {
  // Both pointers belong to the same object: s takes the settings and m takes the raster.
  auto m = MakeMultiBandSymbology();
  auto s = As<IRasterSymbology>(m.get());
  if (!m || !s) return E_FAIL;
  s->put_StretchType(5);
  if (viewshed) {
    Setting(s.get(), L"stretch.value", Variant(-3.0));
    Setting(s.get(), L"stretch.colour", Variant(static_cast<int32_t>(0xFFFFFF)));
    Setting(s.get(), L"stretch.flag", Variant(true));
    Setting(s.get(), L"display.first", Variant(-2.5));
    Setting(s.get(), L"display.second", Variant(1.7));
    Setting(s.get(), L"display.flag", Variant(true));
    Setting(s.get(), L"display.integer", Variant(static_cast<int32_t>(20)));
  }
  HRESULT hr = m->Update(raster);
  if (FAILED(hr)) return hr;
  return m->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(out));
}

// A raster with one band gets unique values, and any other band count goes to the multiband
// renderer. The viewshed builder splits the same way.
HRESULT SunmapRenderer(GPRARenderer& r, IUnknown* raster, IUnknown** out) {
  if (BandCount(raster) != 1) return MultiBandRenderer(raster, false, out);
  if (FAILED(r.GetUniqueSymbology(raster, ModuleText(3382).c_str(), false, nullptr, out))) return E_FAIL;
  auto s = SymbologyOf(*out);
  int32_t n = 0;
  // Two classes are touched, so there must be at least two. With fewer, the symbology keeps the
  // colours it was made with.
  if (s && SUCCEEDED(s->get_ClassCount(&n)) && n > 1) {
    s->put_Colour(0, 0xFFFFFF);
    s->put_Colour(1, 0xE1E1E1);
  }
  return S_OK;
}

HRESULT SkymapRenderer(GPRARenderer& r, IUnknown* raster, IUnknown** out) {
  if (FAILED(r.GetUniqueSymbology(raster, ModuleText(3382).c_str(), true, nullptr, out))) return E_FAIL;
  auto s = SymbologyOf(*out);
  int32_t n = 0;
  // Just the first class is recoloured here, so one class is enough.
  if (s && SUCCEEDED(s->get_ClassCount(&n)) && n >= 1) s->put_Colour(0, 0xFFFFFF);
  return S_OK;
}

HRESULT SolarViewshedRenderer(GPRARenderer& r, IUnknown* raster, IUnknown** out) {
  if (BandCount(raster) != 1) return MultiBandRenderer(raster, true, out);
  if (FAILED(r.GetUniqueSymbology(raster, ModuleText(3382).c_str(), false, nullptr, out))) return E_FAIL;
  auto s = SymbologyOf(*out);
  int32_t n = 0;
  // The first class is whitened and the second gets its label and colour. The third is set only if
  // it exists, as a result may hold two classes.
  if (s && SUCCEEDED(s->get_ClassCount(&n)) && n > 1) {
    s->put_Colour(0, 0xFFFFFF);
    Fix(s.get(), 1, 3374, 0x828282);
    if (n > 2) Fix(s.get(), 2, 3375, 0xE1E1E1);
  }
  return S_OK;
}

// Statistics and a histogram on the first band before a renderer is
// chosen; a constant band is not asked to compute them. False without a
// first band.
bool PrepareFirstBand(IUnknown* raster) {
  // The output's statistics are kept for the next reader.
  quor::data::SaveReadOnlyStatistics save;
  auto bands = As<IRasterBandCollection>(raster);
  ComPtr<IRasterBand> band;
  if (!bands || FAILED(bands->Item(0, band.put())) || !band) return false;
  double minimum = DBL_MAX, maximum = DBL_MIN;
  // The band computes them when it has none.
  ComPtr<IRasterStatistics> stats;
  if (SUCCEEDED(band->get_Statistics(stats.put())) && stats) {
    stats->get_Minimum(&minimum);
    stats->get_Maximum(&maximum);
  }
  // With a minimum and maximum both 5 the band counts as constant; with 0 and 9 it doesn't, and a
  // missing histogram is then computed.
  const bool constant = minimum >= maximum;
  ComPtr<IRasterHistogram> histogram;
  band->get_Histogram(histogram.put());
  if (!histogram && !constant) band->ComputeStatsAndHist();
  return true;
}

void BackLinkClasses(IUnknown* r) {
  auto s = SymbologyOf(r);
  int32_t n = 0;
  // The table is applied by position, so it fits just a symbology with exactly nine classes. With
  // another number the labels and colours stay as they were made.
  if (!s || FAILED(s->get_ClassCount(&n)) || n != 9) return;
  for (int32_t i = 0; i < 9; ++i) Fix(s.get(), i, kBackLink[i][0], kBackLink[i][1]);
}

}  // namespace

// Without a name object the lookup gets an empty name, and the category is whatever that gives.
int32_t GPZUFuncBase::GetRendererCategory(IGPName* name) {
  BString n;
  if (name) name->get_Name(n.put());
  return GPZUFunc::RendererCategoryOfName(std::wstring(n.view()));
}

// Picks the builder from category, tool name and label. S_OK with a null output means that the
// output gets no renderer of its own, and S_FALSE that the category is not handled. The output may
// be set even on failure, so the caller has to clean it up.
HRESULT GPZUFuncBase::BuildRendererOfCategory(int32_t category, IUnknown* raster, const String& tool,
                                              const String& label, IUnknown** out) {
  GPRARenderer r;
  const GUID A = CLSID_ClassifyMethodA, B = CLSID_ClassifyMethodB;
  switch (category) {
    case 1: return Failed(r.GetClassifiedSymbology(raster, ModuleText(3386).c_str(), false, 9, A, out));
    case 2:
      if (!raster || tool.IsEmpty() || label.IsEmpty()) return E_FAIL;
      // The labels are tested in turn, and an output matching none of them leaves with S_OK and no
      // renderer.
      if (SameId(label, 3195)) return Failed(r.GetUniqueSymbology(raster, ModuleText(3382).c_str(), false, nullptr, out));
      if (SameId(label, 3211) || Same(tool, L"Corridor"))
        return Failed(r.GetClassifiedSymbology(raster, ModuleText(3387).c_str(), false, 10, A, out));
      if (SameId(label, 3210)) return AspectRenderer(raster, out);
      if (SameId(label, 3197)) {
        HRESULT hr = r.GetUniqueSymbology(raster, ModuleText(3382).c_str(), false, nullptr, out);
        if (FAILED(hr)) return E_FAIL;
        // The unique values are built first, since the recolouring works on classes that already
        // exist.
        BackLinkClasses(*out);
      }
      return S_OK;
    case 3:
      if (!raster || label.IsEmpty()) return E_FAIL;
      return Failed(r.GetClassifiedSymbology(raster, ModuleText(SameId(label, 3255) ? 3385 : 3384).c_str(), false, 9, A, out));
    case 4:
    case 7: {
      const int32_t count = ValueCount(raster);
      uint32_t ramp = category == 4 ? 3383 : 3009;
      // Up to 25 rows get one colour for each value; from 26 on, the values are grouped into 9
      // classes.
      if (count <= 25)
        return Failed(r.GetUniqueSymbology(raster, ModuleText(category == 4 ? 3382 : 3009).c_str(), false, nullptr, out));
      return Failed(r.GetClassifiedSymbology(raster, ModuleText(ramp).c_str(), false, 9, A, out));
    }
    case 5:
      if (!raster || tool.IsEmpty()) return E_FAIL;
      if (Same(tool, L"Aspect")) return AspectRenderer(raster, out);
      if (Same(tool, L"CutFill")) {
        // The three classes made here are placeholders: their breaks, labels and colours are all
        // replaced from the table below, while the ramp and class count stay.
        if (FAILED(r.GetClassifiedSymbology(raster, ModuleText(3380).c_str(), false, 3, A, out))) return E_FAIL;
        if (auto s = SymbologyOf(*out)) {
          s->put_Field(BString(L"VOLUME"));
          for (int32_t i = 0; i < 3; ++i) {
            s->put_Break(i, kCutFill[i].lower);
            Fix(s.get(), i, kCutFill[i].label, kCutFill[i].colour);
          }
          // Three classes have four breaks, and this one closes the last class at the top.
          s->put_Break(3, DBL_MAX);
        }
        return S_OK;
      }
      if (Same(tool, L"Hillshade")) {
        auto s = MakeRasterSymbology(quorSymbologyStretched, L"");
        s->put_StretchType(5);
        *out = As<IUnknown>(s.get()).Detach();
        return S_OK;
      }
      if (Same(tool, L"Slope")) return Failed(r.GetClassifiedSymbology(raster, ModuleText(3379).c_str(), false, 9, B, out));
      if (Same(tool, L"MLClassify"))
        return Failed(r.GetClassifiedSymbology(raster, ModuleText(3379).c_str(), false, 14, B, out));
      if (Same(tool, L"Viewshed") || Same(tool, L"Visibility")) {
        // A rendererFlag other than 0 leaves a single class; otherwise there are two, one for 0
        // and one for what lies above.
        int32_t classes = rendererFlag != 0 ? 1 : 2;
        if (FAILED(r.GetClassifiedSymbology(raster, ModuleText(3381).c_str(), false, classes, A, out))) return E_FAIL;
        if (auto s = SymbologyOf(*out)) {
          if (classes == 1) {
            s->put_Break(0, 0.0);
            Fix(s.get(), 0, 3375, 0xBEFFD3);
          } else {
            // Breaks 0 and 1 are both 0, so the first class spans just the value 0 and the second
            // begins there.
            s->put_Break(0, 0.0);
            s->put_Break(1, 0.0);
            Fix(s.get(), 0, 3374, 0xBEBEFF);
            Fix(s.get(), 1, 3375, 0xBEFFD3);
          }
        }
      }
      return S_OK;
    case 6:
      if (!RasterHasFirstBand(raster) || tool.IsEmpty() || label.IsEmpty()) return E_FAIL;
      // The result of the stretch goes back unchanged here, while most other branches reduce a
      // failure to E_FAIL.
      if (Same(tool, L"AreaSolarRadiation")) return r.GetStretchSymbology(raster, ModuleText(3373).c_str(), 5, true, out);
      if (Same(tool, L"SolarRadiationGraphics")) {
        if (SameId(label, 3408)) return SunmapRenderer(r, raster, out);
        if (SameId(label, 3409)) return SkymapRenderer(r, raster, out);
        if (SameId(label, 3414)) return SolarViewshedRenderer(r, raster, out);
        return r.GetUniqueSymbology(raster, ModuleText(3382).c_str(), false, nullptr, out);
      }
      return S_OK;
    case 8:
      if (!RasterHasFirstBand(raster) || tool.IsEmpty() || label.IsEmpty()) return E_FAIL;
      if (Same(tool, L"RescaleByFunction")) return r.GetStretchSymbology(raster, ModuleText(3381).c_str(), 5, false, out);
      return S_OK;
    default: return S_FALSE;
  }
}

// Chooses the renderer for one output parameter after a run. Outputs that get none are turned away
// first, then the raster is opened and its first band prepared, and only then is the builder
// called. S_OK doesn't promise a renderer, so the caller has to test the pointer.
HRESULT GPZUFuncBase::GetRenderer(IGPParameter* param, IUnknown** renderer) {
  if (!param || !renderer) return E_POINTER;
  int32_t category = GetRendererCategory(nameObject());
  *renderer = nullptr;
  ComPtr<IGPValue> value;
  if (FAILED(param->get_Value(value.put())) || !value) return E_FAIL;
  BString labelText, toolText;
  param->get_DisplayName(labelText.put());
  if (auto* n = nameObject()) n->get_Name(toolText.put());
  String label(labelText), tool(toolText);

  // These exits come before the raster is opened, so such outputs skip the statistics step as
  // well.
  if (category == 5) {
    if (Same(tool, L"MLClassify") && !SameId(label, 3201)) return S_OK;
    if (SameId(label, 3233) && (Same(tool, L"Viewshed") || Same(tool, L"Visibility"))) return S_OK;
    // Parameter 4 is recognised by its label text, and the record count is checked first because
    // the tool may have fewer parameters.
    if (Same(tool, L"Visibility") && recordCount_ > 4 && records_[4].labelText &&
        String(records_[4].labelText).CompareNoCase(ModuleText(3016).c_str()) == 0 && (rendererKind == 2 || rendererKind == 4))
      return S_FALSE;
  }
  ComPtr<IUnknown> raster;
  if (FAILED(GPZUFunc::RasterOfDataElement(value.get(), raster.put())) || !raster) return E_FAIL;
  // Every raster output leaves here with statistics, whatever its category.
  if (!PrepareFirstBand(raster.get())) return E_FAIL;
  // Category 0 has no renderer, but it is tested after the band was prepared so that its rasters
  // get statistics too.
  if (category == 0) return S_FALSE;
  HRESULT hr = BuildRendererOfCategory(category, raster.get(), tool, label, renderer);
  // A builder that failed is not reported as a renderer made.
  if (FAILED(hr)) {
    // A builder may have stored a renderer before a later step failed. It is released here so that
    // a failure leaves the caller nothing to free.
    if (*renderer) (*renderer)->Release();
    *renderer = nullptr;
    return hr;
  }
  return S_OK;
}
