// The interpolation tools' values from their text: each line as a search
// radius ("VARIABLE 12 500", "FIXED 300 5") and as a semivariogram
// ("SPHERICAL 250 # 2 0.5"); the whole text as topo-to-raster input rows
// ("contours.shp ELEV Contour; \"a b.shp\" # Boundary"). A value that parses
// lies in its domain and prints a text that reads back to the same text.
#include "fuzz_text.h"
#include "platform/com/bstr.h"
#include "platform/basalt/string.h"
#include "platform/host/gp/interpolation_values.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/weighted_values.h"

#include <cmath>
#include <string>

namespace {

quor::ComPtr<IGPDataType> TypeOf(REFCLSID clsid) {
  // The classes have to be registered before CreateByClass can find them. It is called again for
  // each type.
  quor::host::RegisterInterpolationValueClasses();
  quor::ComPtr<IGPDataType> t;
  quor::host::CreateByClass(clsid, &t);
  // Without its type a check would have nothing to test, so the run stops here.
  if (!t) std::abort();
  return t;
}

void CheckRadius(IGPDataType* type, const std::wstring& line) {
  auto value = quor::host::MakeValue(type, line.c_str());
  if (!value) return;
  gpzu::fuzz::CheckReprints(type, line, "a printed search radius does not read back the same");
  // An empty value has no numbers to judge; its printed text was still checked above.
  if (gpzu::fuzz::IsEmptyValue(value.get())) return;
  auto r = quor::host::As<IInterpolationRadius>(value.get());
  gpzu::fuzz::Check(r != nullptr, "a search radius value without its radius", line);
  VARIANT_BOOL variable = VARIANT_FALSE;
  // Distance and count start at -1, outside their domains, so a getter that writes nothing fails
  // the checks below.
  double distance = -1;
  int32_t count = -1;
  r->get_Variable(&variable);
  r->get_Distance(&distance);
  r->get_Count(&count);
  gpzu::fuzz::Check(distance >= 0 && std::isfinite(distance), "a search distance outside its domain", line);
  // A variable radius needs at least one point, while a fixed one may have a count of 0; both end
  // at 1000000.
  gpzu::fuzz::Check(count >= (variable ? 1 : 0) && count <= 1000000, "a point count outside its domain", line);
}

void CheckSemivariogram(IGPDataType* type, const std::wstring& line) {
  auto value = quor::host::MakeValue(type, line.c_str());
  if (!value) return;
  gpzu::fuzz::CheckReprints(type, line, "a printed semivariogram does not read back the same");
  if (gpzu::fuzz::IsEmptyValue(value.get())) return;
  auto sv = quor::host::As<IGPSemivariogramValue>(value.get());
  gpzu::fuzz::Check(sv != nullptr, "a semivariogram value without its model", line);
  quor::ComPtr<IUnknown> unk;
  // The value hands out its model as a plain IUnknown, so the model's own interface has to be
  // asked for before its numbers can be read.
  sv->get_Semivariogram(unk.put());
  auto model = quor::host::As<ISemivariogramModel>(unk.get());
  gpzu::fuzz::Check(model != nullptr, "a set semivariogram that hands out no model", line);
  int32_t code = 0;
  // Starting at 0 makes a lag or range that is never written fail the last check; an unwritten
  // sill or nugget would pass as 0.
  double lag = 0, range = 0, sill = 0, nugget = 0;
  model->get_ModelCode(&code);
  model->get_LagSize(&lag);
  model->get_Range(&range);
  model->get_PartialSill(&sill);
  model->get_Nugget(&nugget);
  gpzu::fuzz::Check(code >= 1 && code <= 7, "a semivariogram model outside its list", line);
  // Each number is to be fitted (NaN) or finite, lag and range above 0.
  for (double v : {lag, range, sill, nugget})
    gpzu::fuzz::Check(std::isnan(v) || (std::isfinite(v) && v >= 0), "a semivariogram number outside its domain", line);
  // Written as "not equal to 0" because NaN, a number still to be fitted, has to pass: NaN == 0 is
  // false, whereas a test for lag > 0 would reject it. Negative numbers were already refused in
  // the loop above.
  gpzu::fuzz::Check(!(lag == 0) && !(range == 0), "a lag or range of 0", line);
}

void CheckTopo(IGPDataType* type, const std::wstring& text) {
  auto value = quor::host::MakeValue(type, text.c_str());
  if (!value) return;
  gpzu::fuzz::CheckReprints(type, text, "printed topo features do not read back the same");
  // Two interfaces of the same value: the table gives the number of rows, the topo interface the
  // content of each. Both are needed, so they are checked together.
  auto table = quor::host::As<IGPWeightedSumTable>(value.get());
  auto topo = quor::host::As<ITopoFeatureValue>(value.get());
  gpzu::fuzz::Check(table && topo, "topo features without their rows", text);
  LONG rows = 0;
  table->get_RowCount(&rows);
  for (LONG i = 0; i < rows; ++i) {
    // Declared inside the loop, so no text of the previous row can be taken for this one's.
    BString dataset, kind, field;
    gpzu::fuzz::Check(topo->GetRow(i, dataset.put(), kind.put(), field.put()) == S_OK, "a row that cannot be read", text);
    gpzu::fuzz::Check(!dataset.view().empty(), "a topo row without its dataset", text);
    // A row without a type is accepted; otherwise the type has to equal one of the keywords
    // exactly, including case.
    bool known = kind.view().empty();
    for (const wchar_t* k : kTopoTypeKeywords) known = known || kind.view() == k;
    gpzu::fuzz::Check(known, "a topo row of a type outside the list", std::wstring(kind.view()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once, on the first input, and used again for all later ones.
  static const auto radius = TypeOf(CLSID_GPInterpolationRadiusType);
  static const auto semivariogram = TypeOf(CLSID_GPSemivariogramType);
  static const auto topo = TypeOf(CLSID_GPTopoFeaturesType);
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  gpzu::fuzz::ForEachLine(text, [&](const std::wstring& line) {
    CheckRadius(radius.get(), line);
    CheckSemivariogram(semivariogram.get(), line);
  });
  // Gets the whole text in one piece, since its rows are separated by semicolons and not by lines.
  CheckTopo(topo.get(), text);
  return 0;
}
