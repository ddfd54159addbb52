// Time configurations of the solar tools: a text either names a period whose
// days and hours lie in range, or is refused with a reason.
#include "fuzz_text.h"
#include "platform/host/rasterops/solar/solar_settings.h"

using namespace quor::raster;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  SolarPeriod p;
  std::string why;
  if (!ParseSolarPeriod(text, &p, &why)) {
    gpzu::fuzz::Check(!why.empty(), "a refusal without a reason", text);
    return 0;
  }
  gpzu::fuzz::Check(p.kind >= 1 && p.kind <= 4, "a kind out of range", text);
  gpzu::fuzz::Check(p.year >= 1 && p.year <= 9999, "a year out of range", text);
  gpzu::fuzz::Check(p.first >= 1 && p.first <= 366 && p.last >= 1 && p.last <= 366, "a day out of range", text);
  gpzu::fuzz::Check(p.startHour >= 0 && p.endHour <= 24 && p.startHour < p.endHour, "hours out of order", text);
  return 0;
}
