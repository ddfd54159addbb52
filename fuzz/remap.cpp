// Remaps: the ASCII remap file's text and the remap value's text. A remap
// value that parses prints a text that parses to the same value.
#include "fuzz_text.h"
#include "platform/com/bstr.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/reclass_values.h"
#include "platform/host/rasterops/reclass_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    quor::raster::Remap r = quor::raster::ParseRemapText(gpzu::fuzz::Bytes(data, size), "fuzz.rmp");
    (void)r;
  } catch (const quor::raster::OpError& e) {
    gpzu::fuzz::Check(std::string(e.what()).rfind("The remap file 'fuzz.rmp'", 0) == 0,
                      "an error that does not name the file", quor::FromUtf8Lossy(e.what()));
  }
  static const auto type = quor::host::MakeRemapDataType();
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  gpzu::fuzz::CheckReprints(type.get(), text, "a printed remap does not read back the same");
  return 0;
}
