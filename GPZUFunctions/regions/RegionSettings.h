#pragma once
// What every part of region location shares: the settings of one call, the
// engine's progress and cancel hooks, and its critical-error channel.
#include <cstdint>
#include <functional>
#include <string>

struct ITrackCancel;

struct LocateRegionsSettings {
  int32_t shape = 0;  // 1 circle ... 7 octagon, 8 cells, 0 unknown
  int32_t shapeTradeoff = 50;
  double areaPerRegion = -1.0;  // map units squared
  double minimumArea = 0.0;
  double maximumArea = 0.0;
  int32_t regionSeeds = 1;
  bool eightNeighbors = true;
  int32_t regionResolution = 0;
  int32_t evaluationMethod = 0;
  bool noIslands = false;
  int32_t orientationPasses = 8;
  double regionOrientation = -1.0;  // degrees; negative: none
  int32_t numberOfRegions = 1;
  double minimumDistance = 0.0;  // map units
  double maximumDistance = 0.0;  // map units; 0 = none
  double minimumDistanceMeters = 0.0;
  double minimumDistanceSquared = 0.0;
  double maximumDistanceSquared = 0.0;
  bool sequential = false;
};

namespace regions {

inline constexpr int32_t kShapeCells = 8;

// The step progressor and cancel tracker of a run, either of which may be
// absent (tests, benchmarks).
class Progress {
 public:
  explicit Progress(ITrackCancel* tracker = nullptr);
  bool HasTracker() const { return tracker_ != nullptr; }
  void Message(const wchar_t* text);
  void Range(int32_t low, int32_t high);
  void Position(int32_t value);
  // False once the user asked to stop.
  bool Continue();

 private:
  ITrackCancel* tracker_;
};

// Critical errors of the tile and engine code go to standard error and,
// while a run has set a forwarder, to the host's messages as well.
void ReportCritical(const std::string& text);
class CriticalForwarder {
 public:
  explicit CriticalForwarder(std::function<void(const std::string&)> to);
  ~CriticalForwarder();
  CriticalForwarder(const CriticalForwarder&) = delete;
  CriticalForwarder& operator=(const CriticalForwarder&) = delete;

 private:
  std::function<void(const std::string&)> previous_;
};

// The C runtime generator the shuffles are tied to (never seeded here).
int Rand();

}  // namespace regions
