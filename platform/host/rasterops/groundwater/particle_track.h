#pragma once
// A particle followed through a groundwater velocity field, and the track
// file that holds its path. The field is given as a direction (degrees
// clockwise from north) and a magnitude (length / time) raster; the
// velocity at a point is interpolated bilinearly, component by component,
// from the four nearest cell centres (the nearest cell's where fewer have
// centres around the point), and each step of the given length is a
// second-order Runge-Kutta (midpoint) step.
#include "platform/host/rasterops/whole_band.h"

#include <string>
#include <string_view>
#include <vector>

namespace quor::raster {

class Progress;

// One vertex of a track: when it is reached from the start, where, the
// length of path behind it, and the flow direction (degrees clockwise from
// north) and velocity at it.
struct TrackPoint {
  double time = 0, x = 0, y = 0, length = 0, direction = 0, velocity = 0;
};

struct TrackSettings {
  double stepLength = 0;                         // map units, above 0
  double trackingTime = 0;                       // 0: until the particle stops
  size_t maximumSteps = 1'000'000;
};

// The track from (x, y) until the tracking time is reached (the last step
// shortened to end on it), the particle leaves the raster, reaches a cell
// without data or a velocity of 0, or maximumSteps are made. Throws
// OpError for a source outside the field or a step that is not above 0.
// progress, when given, is told how far the steps have come and stops the
// track (OpError E_ABORT) once the run is cancelled.
std::vector<TrackPoint> TrackParticle(const WholeBand& direction, const WholeBand& magnitude, double x, double y,
                                      const TrackSettings& settings, Progress* progress = nullptr);

// The track file: a header line "# TIME X Y LENGTH DIRECTION VELOCITY",
// then one line of those six numbers per vertex. Throws OpError when it
// cannot be written.
void WriteTrackFile(const std::string& path, const std::vector<TrackPoint>& track, Progress* progress = nullptr);
// Throws OpError naming the line that is not six numbers, for a file that
// cannot be read, and for one with fewer than two vertices or whose times
// do not increase.
std::vector<TrackPoint> ReadTrackFile(const std::string& path);
// The same for the file's text; path names it in messages.
std::vector<TrackPoint> ParseTrackText(std::string_view text, const std::string& path);

}  // namespace quor::raster
