// The forest parameter file: any text is read without a fault, every value
// stays within its bounds, and a text of the three items in their form
// gives back exactly those items; the gzip reader refuses or inflates any
// bytes within its cap.
#include "fuzz_text.h"
#include "platform/pixmere/learners.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = gpzu::fuzz::Bytes(data, size);
  pixmere::ForestDefaults got;
  std::vector<std::wstring> warnings;
  pixmere::ReadForestParameters(text, &got, &warnings);
  gpzu::fuzz::Check(got.baseMinSampleCount == 0 || (got.baseMinSampleCount >= 1 && got.baseMinSampleCount <= 1000000),
                    "the minimum sample count left its bounds");
  gpzu::fuzz::Check(got.maxCategories >= 2 && got.maxCategories <= 1000000, "the categories left their bounds");
  gpzu::fuzz::Check(got.forestAccuracy >= 0 && got.forestAccuracy <= 1, "the accuracy left its bounds");
  gpzu::fuzz::Check(warnings.size() <= 3, "more warnings than items");

  // The values read, written back in the file's form, read the same.
  char again[128];
  std::snprintf(again, sizeof again, "a %d b %d c %.9g", got.baseMinSampleCount > 0 ? got.baseMinSampleCount : 10,
                got.maxCategories, static_cast<double>(got.forestAccuracy));
  pixmere::ForestDefaults back;
  std::vector<std::wstring> none;
  pixmere::ReadForestParameters(again, &back, &none);
  gpzu::fuzz::Check(none.empty() && back.maxCategories == got.maxCategories && back.forestAccuracy == got.forestAccuracy,
                    "the values read do not read back", quor::FromUtf8Lossy(again));

  std::vector<uint8_t> inflated;
  const std::span<const uint8_t> bytes(data, size);
  if (pixmere::GunzipBytes(bytes, &inflated, 1 << 20)) gpzu::fuzz::Check(inflated.size() <= (1 << 20), "past the cap");
  else gpzu::fuzz::Check(inflated.empty(), "a refused stream left bytes");
  return 0;
}
