#pragma once
// Lines through a 40 x 16 DEM for the sampler's tests: along rows and
// columns, diagonal, steep and shallow both ways, sparse and dense steps.
#include <cstdint>
#include <vector>

namespace sighttest {

struct LineCase {
  const char* what;
  float x0, y0, x1, y1;  // grid positions of the line's ends
  int32_t stepsPerCell;
};

inline const std::vector<LineCase> kLines = {
    {"along a row", 2.2f, 7.4f, 37.6f, 7.4f, 3},
    {"along a column", 11.5f, 1.1f, 11.5f, 14.8f, 3},
    {"diagonal", 3.1f, 1.2f, 16.7f, 14.9f, 3},
    {"steep, up and left", 30.3f, 14.6f, 26.2f, 1.3f, 3},
    {"shallow, down and left", 38.9f, 2.1f, 1.4f, 9.7f, 3},
    {"one sample a cell", 1.3f, 13.9f, 38.2f, 1.6f, 1},
    {"ten samples a cell", 5.05f, 5.05f, 9.95f, 12.45f, 10},
    {"through cell centres", 4.5f, 4.5f, 20.5f, 4.5f, 3},
};

}  // namespace sighttest
