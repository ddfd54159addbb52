// The topo-to-raster parameter file, which a user may hand over from
// anywhere: any bytes are read or refused with a reason; what is read
// writes out as a file that reads back to the same settings and the same
// text.
#include "fuzz_text.h"
#include "platform/host/rasterops/interpolation/topo_parameter_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor::raster;
  const TopoParseResult first = ParseTopoParameters(gpzu::fuzz::Bytes(data, size));
  if (!first.ok) {
    gpzu::fuzz::Check(!first.error.empty(), "a refused file gives no reason");
    return 0;
  }
  const std::string text = FormatTopoParameters(first.parameters);
  const TopoParseResult again = ParseTopoParameters(text);
  gpzu::fuzz::Check(again.ok, "a written file is refused", quor::FromUtf8Lossy(again.error + "\n" + text));
  gpzu::fuzz::Check(FormatTopoParameters(again.parameters) == text, "a written file reads back otherwise",
                    quor::FromUtf8Lossy(text));
  return 0;
}
