// The horizontal and vertical factors of path distance from their text
// ("BINARY 1 45", "LINEAR 1 -90 90 0.011"). The first line is a horizontal
// factor, the rest a vertical one. A refused text says which factor and
// why; a parsed one answers a number or infinity (no step) at every angle,
// never NaN, and reads back the same from the numbers it holds.
#include "fuzz_text.h"
#include "platform/host/rasterops/distance/distance.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using quor::raster::OpError;
using quor::raster::TravelFactor;

const char* Name(TravelFactor::Kind kind) {
  switch (kind) {
    case TravelFactor::Binary: return "BINARY";
    case TravelFactor::Forward: return "FORWARD";
    case TravelFactor::Linear: return "LINEAR";
    case TravelFactor::InverseLinear: return "INVERSE_LINEAR";
    case TravelFactor::SymLinear: return "SYM_LINEAR";
    case TravelFactor::SymInverseLinear: return "SYM_INVERSE_LINEAR";
    case TravelFactor::Cos: return "COS";
    case TravelFactor::Sec: return "SEC";
    default: return "?";
  }
}

std::string Num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

bool Same(const TravelFactor& a, const TravelFactor& b) {
  return a.kind == b.kind && a.zero == b.zero && a.low == b.low && a.high == b.high && a.slope == b.slope;
}

void Check(const std::string& text, bool horizontal) {
  const std::wstring wide = quor::FromUtf8Lossy(text);
  const char* what = horizontal ? "The horizontal factor" : "The vertical factor";
  TravelFactor f;
  try {
    f = horizontal ? quor::raster::ParseHorizontalFactor(text) : quor::raster::ParseVerticalFactor(text);
  } catch (const OpError& e) {
    const std::string why = e.what();
    gpzu::fuzz::Check(why.rfind(what, 0) == 0 && why.size() > std::string(what).size() + 2,
                      "a refused factor without its name and reason", quor::FromUtf8Lossy(why));
    return;
  }
  gpzu::fuzz::Check(f.kind != TravelFactor::None, "a parsed factor of no kind", wide);
  const double low = horizontal ? 0 : -90, high = horizontal ? 180 : 90;
  for (int i = 0; i <= 64; ++i) {
    const double angle = low + (high - low) * i / 64;
    gpzu::fuzz::Check(!std::isnan(f.At(angle)), "a factor that is NaN at an angle", wide);
  }
  // The numbers held, written back, give the same factor.
  std::string again = Name(f.kind);
  if (horizontal) {
    again += " " + Num(f.zero);
    if (f.kind != TravelFactor::Forward) again += " " + Num(std::nextafter(f.high, INFINITY));
    if (f.kind == TravelFactor::Linear || f.kind == TravelFactor::InverseLinear) again += " " + Num(f.slope);
  } else {
    again += " " + Num(f.zero) + " " + Num(f.low) + " " + Num(f.high);
    if (f.kind != TravelFactor::Binary && f.kind != TravelFactor::Cos && f.kind != TravelFactor::Sec)
      again += " " + Num(f.slope);
  }
  TravelFactor back;
  try {
    back = horizontal ? quor::raster::ParseHorizontalFactor(again) : quor::raster::ParseVerticalFactor(again);
  } catch (const OpError& e) {
    gpzu::fuzz::Fail("a factor's own numbers are refused", quor::FromUtf8Lossy(again + "\n" + e.what()));
  }
  gpzu::fuzz::Check(Same(f, back), "a factor's own numbers read back otherwise", quor::FromUtf8Lossy(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host hands a text over up to its first NUL.
  std::string_view input = gpzu::fuzz::Bytes(data, size);
  input = input.substr(0, input.find('\0'));
  const size_t eol = input.find('\n');
  Check(std::string(input.substr(0, eol)), true);
  if (eol != std::string_view::npos) Check(std::string(input.substr(eol + 1)), false);
  return 0;
}
