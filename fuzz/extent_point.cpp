// Extent, envelope and point values from their text ("0 1 10 11", "3 4"):
// each line is given to all three. A value that parses holds finite
// numbers, an extent runs from its lower to its upper corner, and each
// prints a text that reads back to the same text.
#include "fuzz_text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>

namespace {

void CheckExtent(IGPDataType* type, const std::wstring& line) {
  auto value = quor::host::MakeValue(type, line.c_str());
  if (!value) return;
  gpzu::fuzz::CheckReprints(type, line, "a printed extent does not read back the same");
  if (gpzu::fuzz::IsEmptyValue(value.get())) return;
  auto e = quor::host::As<IGPEnvelopeValue>(value.get());
  gpzu::fuzz::Check(e != nullptr, "an extent value without its envelope", line);
  WKSEnvelope env{};
  gpzu::fuzz::Check(e->GetEnvelope(&env) == S_OK, "a set extent that gives no envelope", line);
  for (double v : {env.XMin, env.YMin, env.XMax, env.YMax})
    gpzu::fuzz::Check(std::isfinite(v), "an extent corner that is no finite number", line);
  gpzu::fuzz::Check(env.XMin <= env.XMax && env.YMin <= env.YMax, "an extent that runs backwards", line);
}

void CheckPoint(IGPDataType* type, const std::wstring& line) {
  auto value = quor::host::MakeValue(type, line.c_str());
  if (!value) return;
  gpzu::fuzz::CheckReprints(type, line, "a printed point does not read back the same");
  if (gpzu::fuzz::IsEmptyValue(value.get())) return;
  auto p = quor::host::As<IGPPointValue>(value.get());
  gpzu::fuzz::Check(p != nullptr, "a point value without its point", line);
  WKSPoint pt{};
  gpzu::fuzz::Check(p->GetPoint(&pt) == S_OK, "a set point that gives no point", line);
  gpzu::fuzz::Check(std::isfinite(pt.X) && std::isfinite(pt.Y), "a point that is no finite number", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto extent = quor::host::MakeDataType(quor::host::CLSID_GPExtentType);
  static const auto envelope = quor::host::MakeDataType(quor::host::CLSID_GPExtentType2);
  static const auto point = quor::host::MakeDataType(quor::host::CLSID_GPPointType);
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  gpzu::fuzz::ForEachLine(text, [&](const std::wstring& line) {
    CheckExtent(extent.get(), line);
    CheckExtent(envelope.get(), line);
    CheckPoint(point.get(), line);
  });
  return 0;
}
