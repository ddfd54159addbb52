// The segment attribute keys of a classifier definition ("UsedAttributes",
// "NumberAttributes"): any JSON is read back as a selection or refused, a
// selection read is written and read again unchanged, and its columns and
// ranges agree in number. The bytes are also tried as the words alone.
#include "fuzz_text.h"
#include "platform/pixmere/segment_attributes.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

void Probe(const Json& definition) {
  pixmere::UsedAttributes used;
  int32_t attributes = 0;
  if (FAILED(used.ReadFromJson(definition, &attributes))) return;
  gpzu::fuzz::Check(used.AnySelected(), "a selection of no attribute was read");
  gpzu::fuzz::Check(attributes >= 1 && attributes <= (1 << 16), "an attribute count out of its range was read");
  // Three colour bands and two bands of an additional raster: the count
  // written is that of the columns they give.
  used.colorColumns = 3;
  used.bandColumns = 2;
  Json written = Json::object();
  used.WriteToJson(written);
  pixmere::UsedAttributes again;
  int32_t count = 0;
  gpzu::fuzz::Check(SUCCEEDED(again.ReadFromJson(written, &count)), "a written selection does not read back");
  gpzu::fuzz::Check(count == used.NumActiveCols(), "a written selection reads back with another count");
  gpzu::fuzz::Check(again.count == used.count && again.color == used.color && again.mean == used.mean &&
                        again.std == used.std && again.compactness == used.compactness &&
                        again.rectangularity == used.rectangularity,
                    "a written selection reads back as another");
  const int32_t columns = used.count + 3 * used.color + 2 * used.mean + 2 * used.std + used.compactness +
                          used.rectangularity;
  gpzu::fuzz::Check(used.NumActiveCols() == columns && used.ColumnNames().size() == static_cast<size_t>(columns),
                    "the columns of a selection are miscounted");
  gpzu::fuzz::Check(used.ComputeMinMaxRanges(100.0, {{0.0, 10.0}, {5.0, 9.0}}).size() == static_cast<size_t>(columns),
                    "the ranges of a selection are miscounted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = gpzu::fuzz::Bytes(data, size);
  const Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!parsed.is_discarded()) Probe(parsed);
  // The bytes as the selected words, with the count the first byte gives.
  Json definition = Json::object();
  definition["UsedAttributes"] = Json(quor::ToUtf8Lossy(gpzu::fuzz::Wide(data, size)));
  definition["NumberAttributes"] = size ? static_cast<int32_t>(data[0]) - 8 : 1;
  Probe(definition);
  return 0;
}
