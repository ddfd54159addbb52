// Particle track files: a text that reads gives a track of two points or
// more with finite values and increasing times; one that does not is
// refused naming the file.
#include "fuzz_text.h"
#include "platform/host/rasterops/groundwater/particle_track.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto track = quor::raster::ParseTrackText(gpzu::fuzz::Bytes(data, size), "fuzz.txt");
    gpzu::fuzz::Check(track.size() >= 2, "a track of fewer than two points", gpzu::fuzz::Wide(data, size));
    for (size_t k = 0; k < track.size(); ++k) {
      const auto& p = track[k];
      gpzu::fuzz::Check(std::isfinite(p.time + p.x + p.y + p.length + p.direction + p.velocity),
                        "a value that is not finite", gpzu::fuzz::Wide(data, size));
      gpzu::fuzz::Check(k == 0 || p.time > track[k - 1].time, "times that do not increase",
                        gpzu::fuzz::Wide(data, size));
    }
  } catch (const quor::raster::OpError& e) {
    gpzu::fuzz::Check(std::string(e.what()).find("fuzz.txt") != std::string::npos, "an error that does not name the file",
                      quor::FromUtf8Lossy(e.what()));
  }
  return 0;
}
