// The analysis environment a run's settings make, and the layer lookup of
// the environment manager.
#include "platform/host/gp/run_environment.h"

#include "platform/basalt/variant.h"
#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/random_generator.h"

#include <cpl_error.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

namespace quor::host {

namespace {

// The setting's value, or null when it is missing or empty.
ComPtr<IGPValue> SettingValue(IGPEnvironmentManager* settings, const wchar_t* name) {
  ComPtr<IGPEnvironment> e;
  // The test is against S_OK rather than FAILED, so a success code such as S_FALSE also counts as
  // not found.
  if (!settings || settings->FindEnvironment(BString(name), e.put()) != S_OK || !e) return nullptr;
  ComPtr<IGPValue> v;
  if (FAILED(e->get_Value(v.put())) || !v) return nullptr;
  // Starts as true, so a value that does not fill in the answer is taken as empty and the setting
  // as not given.
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (FAILED(v->IsEmpty(&empty)) || empty) return nullptr;
  return v;
}

// Stores the reason, if the caller wants one, and returns E_INVALIDARG, so a refusal is a single
// return statement.
HRESULT Refuse(std::wstring* error, const std::wstring& why) {
  if (error) *error = why;
  return E_INVALIDARG;
}

// A raster setting opened as a dataset.
HRESULT OpenSettingRaster(const wchar_t* name, const String& path, ComPtr<IRasterDataset>* ds, std::wstring* error) {
  // Any failure to open, including a success code without a dataset, ends as E_INVALIDARG with a
  // readable reason; the code of the open call itself is not passed on.
  auto utf8 = path.ToUtf8();
  if (!utf8 || utf8->empty() || FAILED(data::OpenRasterDataset(*utf8, false, ds->put())) || !*ds)
    return Refuse(error, std::wstring(L"The ") + name + L" setting " + path.str() + L" does not open as a raster.");
  return S_OK;
}

// Holds the manager rather than a copy of its workspace, so a workspace changed after the lookup
// was made applies to the next FindLayer.
class LayerLookup final : public Object<LayerLookup, IGPLayerLookup> {
 public:
  explicit LayerLookup(IGPEnvironmentManager* settings) : settings_(settings) {}

  HRESULT FindLayer(BSTR name, IUnknown** layer) override {
    if (!layer) return E_POINTER;
    *layer = nullptr;
    String text(name ? std::wstring(name, SysStringLen(name)) : std::wstring());
    text.Trim();
    // A blank name must stop here: joined to the workspace it would name the folder itself.
    if (text.IsEmpty()) return S_FALSE;
    std::filesystem::path path = quor::PathOfWide(text.str());
    // With workspace "/data", "dem.tif" becomes "/data/dem.tif". Without one the path stays
    // relative and is opened from the current folder.
    if (path.is_relative()) {
      if (auto ws = SettingValue(settings_.get(), L"workspace"))
        path = quor::PathOfWide(ValueText(ws.get()).str()) / path;
    }
    String resolved(quor::WideOfPath(path));
    auto utf8 = resolved.ToUtf8();
    ComPtr<IRasterDataset> ds;
    // The dataset is opened just to prove that the path is a raster and is released on return; the
    // layer value is made from the path text. Failure is S_FALSE, not an error, because a name
    // that stands for nothing is an ordinary answer.
    if (!utf8 || FAILED(data::OpenRasterDataset(*utf8, false, ds.put())) || !ds) return S_FALSE;
    auto value = MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), resolved.c_str());
    if (!value) return S_FALSE;
    *layer = value.Detach();
    return S_OK;
  }

 private:
  ComPtr<IGPEnvironmentManager> settings_;
};

// A whole number, digits only.
bool IsWholeNumber(const std::wstring& t) {
  // The empty test is needed because all_of is true for an empty range; without it "%", ".5%" and
  // "5.%" would pass as process factors.
  return !t.empty() && std::all_of(t.begin(), t.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Processes, or a share of the processors: "4", "50%", "12.5%".
bool IsProcessFactor(const String& text) {
  std::wstring t = text.str();
  if (t.empty() || t.back() != L'%') return IsWholeNumber(t);
  t.pop_back();
  // "12.5%" loses its sign and is split at the first dot into "12" and "5", both digits only.
  // "1.2.5%" fails because "2.5" still holds a dot, and "12.5" without the sign has failed above.
  const size_t dot = t.find(L'.');
  if (dot == std::wstring::npos) return IsWholeNumber(t);
  return IsWholeNumber(t.substr(0, dot)) && IsWholeNumber(t.substr(dot + 1));
}

bool IsOneOf(const String& word, std::initializer_list<const wchar_t*> choices) {
  return std::any_of(choices.begin(), choices.end(), [&](const wchar_t* c) { return word.CompareNoCase(c) == 0; });
}

// NONE, or PYRAMIDS with, in this order and each optional: the number of
// levels (-1 for all), the resampling, the compression, its quality and
// whether the first level is skipped.
bool IsPyramidSetting(const String& text) {
  auto utf8 = text.ToUtf8();
  return utf8 && data::ParsePyramidSetting(*utf8).has_value();
}

bool IsCompressionSetting(const String& text) {
  auto utf8 = text.ToUtf8();
  return utf8 && data::IsCompressionWord(*utf8);
}

bool IsFolder(const String& text) {
  auto utf8 = text.ToUtf8();
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined answer false instead of throwing.
  return utf8 && std::filesystem::is_directory(*utf8, ec);
}

bool IsCoordinateSystem(const String& text) {
  auto utf8 = text.ToUtf8();
  // The refusal says what is wrong; GDAL's own complaint would be a second line.
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  ComPtr<ISpatialReference> sr;
  return utf8 && SUCCEEDED(data::CreateSpatialReference(*utf8, sr.put())) && sr;
}

// The parsed seed and type are discarded; what counts is whether the text can be read.
bool IsRandomGenerator(const String& text) {
  uint32_t seed = 0;
  int32_t type = 0;
  return ParseRandomGeneratorText(text.c_str(), &seed, &type);
}

// Each setting's form as the user is told it, and what its text must be
// beyond a value of its data type.
struct SettingForm {
  // name is compared without case. form completes the sentence "it takes ...", so it has no
  // capital or full stop of its own. A null fits leaves the decision to the setting's data type.
  const wchar_t* name;
  const wchar_t* form;
  bool (*fits)(const String&);
};
// A setting without a row here is checked by its data type alone, and its refusal then names no
// form.
const SettingForm kSettingForms[] = {
    {L"extent", L"four numbers, x-min y-min x-max y-max, such as 0 0 1000 800", nullptr},
    {L"cellSize", L"a positive number, MAXOF, MINOF or a raster whose cell size it takes", nullptr},
    {L"mask", L"a raster or a feature class", nullptr},
    {L"snapRaster", L"a raster", nullptr},
    {L"workspace", L"an existing folder", IsFolder},
    {L"scratchWorkspace", L"an existing folder", IsFolder},
    {L"outputCoordinateSystem",
     L"a coordinate system: an EPSG code such as EPSG:32616, a WKT or PROJ definition, or a file that holds one",
     IsCoordinateSystem},
    {L"parallelProcessingFactor",
     L"a whole number of processes, such as 4, or a percentage of the processors, such as 50%", IsProcessFactor},
    {L"pyramid",
     L"NONE, or PYRAMIDS followed by any of, in this order: the number of levels (-1 for all), "
     L"NEAREST, BILINEAR or CUBIC, DEFAULT, LZ77, JPEG, JPEG_YCbCr or NONE, a quality from 1 to 100, "
     L"NO_SKIP or SKIP_FIRST",
     IsPyramidSetting},
    {L"compression", L"DEFLATE (the default), ZSTD, LZW or NONE", IsCompressionSetting},
    {L"randomGenerator", L"a seed from 0 to 4294967295, optionally followed by a generator type 0, 1 or 2",
     IsRandomGenerator},
    {L"overwriteOutput", L"true or false", nullptr},
};

}  // namespace

std::wstring WhySettingTextIsNoValue(IGPEnvironmentManager* settings, const std::wstring& name,
                                     const std::wstring& text) {
  String t(text.c_str());
  t.Trim();
  if (t.IsEmpty()) return {};
  ComPtr<IGPEnvironment> e;
  // An unknown setting yields no reason, which reads the same as a good value, so callers must
  // look the name up first, as ToolRunner::SetSetting does.
  if (!settings || settings->FindEnvironment(BString(name.c_str()), e.put()) != S_OK || !e) return {};
  // The form is chosen by the name the setting itself reports, not by the one passed in, and the
  // message uses that name too.
  BString canonical;
  e->get_Name(canonical.put());
  const SettingForm* form = nullptr;
  for (const auto& f : kSettingForms)
    if (canonical.CompareNoCase(f.name) == 0) form = &f;
  ComPtr<IGPDataType> type;
  e->get_DataType(type.put());
  // A setting without a data type passes this step. Otherwise the text must make a value of the
  // type, and fits is asked only after that has worked.
  const bool typed = !type || MakeValue(type.get(), t.c_str());
  if (typed && (!form || !form->fits || form->fits(t))) return {};
  // For parallelProcessingFactor and "4.5" this gives "The parallelProcessingFactor setting '4.5'
  // is no value of it: it takes a whole number of processes, ...".
  std::wstring why = L"The " + std::wstring(canonical.view()) + L" setting '" + t.str() + L"' is no value of it";
  return form ? why + L": it takes " + form->form + L"." : why + L".";
}

HRESULT AnalysisEnvironmentOf(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment** env,
                              std::wstring* error) {
  if (!env) return E_POINTER;
  *env = nullptr;
  // The environment is built in a local pointer and handed over at the end, so a setting refused
  // halfway leaves *env null and releases what was made.
  ComPtr<IRasterAnalysisEnvironment> made;
  HRESULT hr = data::CreateAnalysisEnvironment(made.put());
  if (FAILED(hr)) return hr;

  // The output reference first: a given extent is read in it.
  if (auto v = SettingValue(settings, L"outputCoordinateSystem")) {
    String text = ValueText(v.get());
    auto utf8 = text.ToUtf8();
    ComPtr<ISpatialReference> sr;
    if (!utf8 || FAILED(data::CreateSpatialReference(*utf8, sr.put())) || !sr)
      return Refuse(error, L"The outputCoordinateSystem setting " + text.str() + L" is no coordinate system.");
    made->putref_OutSpatialReference(sr.get());
  }

  if (auto v = SettingValue(settings, L"cellSize")) {
    String text = ValueText(v.get());
    text.Trim();
    // The keywords are tried first, then a number, and what remains is taken as a raster path. A
    // raster named "30" is therefore not reachable by that name, since "30" is read as the size
    // 30.
    if (text.CompareNoCase(L"MAXOF") == 0 || text.CompareNoCase(L"MINOF") == 0) {
      hr = made->SetCellSize(text.CompareNoCase(L"MAXOF") == 0 ? quorRasterEnvMaxOf : quorRasterEnvMinOf, nullptr);
    } else if (text.IsDouble()) {
      Variant size(text.AsDouble());
      hr = made->SetCellSize(quorRasterEnvValue, &size);
    } else {
      ComPtr<IRasterDataset> ds;
      // The reason has already been stored by OpenSettingRaster, so the code is returned as it is.
      if (FAILED(hr = OpenSettingRaster(L"cellSize", text, &ds, error))) return hr;
      Variant source(static_cast<IUnknown*>(ds.get()));
      hr = made->SetCellSize(quorRasterEnvValue, &source);
    }
    // One check serves all three forms: a size or source the environment does not take becomes
    // E_INVALIDARG with the setting's text.
    if (FAILED(hr)) return Refuse(error, L"The cellSize setting " + text.str() + L" is no cell size.");
  }

  if (auto v = SettingValue(settings, L"extent")) {
    WKSEnvelope e;
    auto envelope = As<IGPEnvelopeValue>(v.get());
    // GetEnvelope has to answer S_OK exactly; any other success code is refused along with an
    // empty envelope.
    if (!envelope || envelope->GetEnvelope(&e) != S_OK || e.IsEmpty())
      return Refuse(error, L"The extent setting " + ValueText(v.get()).str() + L" is no extent.");
    ComPtr<IEnvelope> box;
    data::Box b{e.XMin, e.YMin, e.XMax, e.YMax, false};
    // A failure here is returned without a reason, so callers must cope with an error text left
    // unset.
    if (FAILED(hr = data::CreateEnvelope(b, nullptr, box.put()))) return hr;
    Variant given(static_cast<IUnknown*>(box.get()));
    // An empty variant, so the extent brings no snap raster along; the snapRaster setting is
    // applied separately below.
    Variant noSnap;
    if (FAILED(made->SetExtent(quorRasterEnvValue, &given, &noSnap)))
      return Refuse(error, L"The extent setting " + ValueText(v.get()).str() + L" is no extent.");
  }

  // Snap raster and mask: a setting that does not open fails the run rather
  // than leaving an output on a grid or with cells the user did not ask for.
  if (auto v = SettingValue(settings, L"snapRaster")) {
    ComPtr<IRasterDataset> ds;
    if (FAILED(hr = OpenSettingRaster(L"snapRaster", ValueText(v.get()), &ds, error))) return hr;
    if (FAILED(made->putref_SnapRaster(ds.get())))
      return Refuse(error, L"The snapRaster setting " + ValueText(v.get()).str() + L" is no raster.");
  }
  if (auto v = SettingValue(settings, L"mask")) {
    ComPtr<IRasterDataset> ds;
    if (FAILED(hr = OpenSettingRaster(L"mask", ValueText(v.get()), &ds, error))) return hr;
    if (FAILED(made->putref_Mask(ds.get())))
      return Refuse(error, L"The mask setting " + ValueText(v.get()).str() + L" is no raster.");
  }
  *env = made.Detach();
  return S_OK;
}

int32_t ThreadsOfProcessFactor(const String& factor, int32_t threads) {
  // A count below one, such as an unknown number of processors, is taken as one, so the result has
  // a usable base.
  if (threads < 1) threads = 1;
  String t = factor;
  t.Trim();
  if (t.IsEmpty()) return threads;
  const bool percent = t.GetAt(t.Length() - 1) == L'%';
  // Without the sign the rest can be read as a number. The text is not empty here, so the last
  // character exists.
  if (percent) t = t.Left(t.Length() - 1);
  if (!t.IsDouble()) return threads;
  const double f = t.AsDouble();
  // A percentage is rounded to the nearest whole thread: "50%" of 5 is 2.5 and gives 3. A plain
  // number is cut down instead and does not depend on threads, so "16" gives 16 on 4 processors.
  double n = percent ? std::floor(threads * f / 100.0 + 0.5) : std::floor(f);
  // Written as a negation so that NaN ends as 1 too, like zero, negative factors and small shares:
  // "5%" of 8 is 0.4 and rounds to 0.
  if (!(n >= 1)) n = 1;
  // The cap comes before the cast, which would be undefined for a double too large for int32_t.
  if (n > 4096) n = 4096;
  return static_cast<int32_t>(n);
}

data::RasterOutputSettings RasterOutputSettingsOf(IGPEnvironmentManager* settings) {
  data::RasterOutputSettings s;
  // Reads a setting as trimmed UTF-8. A missing setting and a text that does not convert both give
  // an empty string.
  auto text = [&](const wchar_t* name) {
    auto v = SettingValue(settings, name);
    String t = v ? ValueText(v.get()) : String();
    t.Trim();
    return t.ToUtf8().value_or(std::string());
  };
  s.compression = text(L"compression");
  s.pyramid = text(L"pyramid");
  // hardware_concurrency may return 0 when the count is not known, hence the minimum of one.
  const int32_t processors = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  auto factor = SettingValue(settings, L"parallelProcessingFactor");
  // A missing factor is passed as an empty text, for which all processors are used. The cancelled
  // callback is not set here; ToolRunner::Execute adds it from its tracker.
  s.threads = ThreadsOfProcessFactor(factor ? ValueText(factor.get()) : String(), processors);
  return s;
}

// No dataset is opened and no setting read until FindLayer is called.
ComPtr<IGPLayerLookup> MakeLayerLookup(IGPEnvironmentManager* settings) {
  return ComPtr<IGPLayerLookup>(static_cast<IGPLayerLookup*>(LayerLookup::Make(settings).get()));
}

}  // namespace quor::host
