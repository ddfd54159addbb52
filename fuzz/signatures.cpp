// The signature, signature remap and a priori files of the multivariate
// tools, which a user may hand over from anywhere: any bytes are read or
// refused with a reason; a signature set that is read writes out as a file
// that reads back to the same set.
#include "fuzz_text.h"
#include "platform/host/rasterops/multivariate/signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor::raster;
  const std::string_view text = gpzu::fuzz::Bytes(data, size);
  auto refused = [](const OpError& e) { gpzu::fuzz::Check(e.what()[0] != '\0', "a refused file gives no reason"); };
  try {
    const mv::SignatureSet set = mv::ParseSignatures(text, "fuzz.gsg");
    const std::string written = mv::FormatSignatures(set);
    mv::SignatureSet again;
    try {
      again = mv::ParseSignatures(written, "written.gsg");
    } catch (const OpError& e) {
      gpzu::fuzz::Fail("a written file is refused", quor::FromUtf8Lossy(std::string(e.what()) + "\n" + written));
    }
    bool same = again.bands == set.bands && again.covariance == set.covariance &&
                again.classes.size() == set.classes.size();
    for (size_t k = 0; same && k < set.classes.size(); ++k)
      same = again.classes[k].id == set.classes[k].id && again.classes[k].count == set.classes[k].count &&
             again.classes[k].means == set.classes[k].means && again.classes[k].covariance == set.classes[k].covariance;
    gpzu::fuzz::Check(same, "a written file reads back otherwise", quor::FromUtf8Lossy(written));
  } catch (const OpError& e) {
    refused(e);
  }
  try {
    mv::ParseRemap(text, "fuzz.rmp");
  } catch (const OpError& e) {
    refused(e);
  }
  try {
    mv::ParseAPriori(text, "fuzz.txt");
  } catch (const OpError& e) {
    refused(e);
  }
  return 0;
}
