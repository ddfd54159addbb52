#pragma once
// Observers whose buffers overlap are one group, served by one grid index
// of the DEM. Groups 12 degrees or more wide or high are bisected until
// none is.
#include "GPZUFunctions/viewshed/gridindex/GridLoader.h"
#include "GPZUFunctions/viewshed/op/Observer.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class OGRGeometry;

namespace Observers {

class ObserverGroup : public std::enable_shared_from_this<ObserverGroup> {
 public:
  // A group of the listed observers that reach the ring (the exterior ring
  // of one part of the observers' buffers, geographic). An observer that
  // reaches several parts is given to each as its own copy holding the
  // vertices inside that part, so no group shares an observer with another.
  static std::shared_ptr<ObserverGroup> FromPart(std::vector<WKSPoint> ring,
                                                 const std::vector<std::shared_ptr<Observer>>& observers,
                                                 const EarthModel& earth);
  // A batch: the first n observers of the list (moved out of it) with the
  // template's area.
  static std::shared_ptr<ObserverGroup> Batch(std::size_t n, std::list<std::shared_ptr<Observer>>& observers,
                                              const ObserverGroup& templateGroup);

  // The groups that replace this one, split by the plane through the mean
  // direction of its vertices. A group whose vertices all lie on one side
  // comes back alone and no longer needs a split.
  std::vector<std::shared_ptr<ObserverGroup>> Split(const OGRGeometry& area, const EarthModel& earth, double highestDem,
                                                    double cellSize);

  // Every observer point its own observer, in runs of at most n.
  std::vector<std::shared_ptr<ObserverGroup>> SplitIntoBatches(std::size_t n) const;

  uint32_t CountObserverPoints() const;
  void IndexObserverPoints();
  const std::vector<WKSPoint>& GetArea() const { return area_; }
  WKSEnvelope GetAreaExtent() const;
  // Union of the observers' record envelopes; computed once.
  WKSEnvelope GetEnvelope();
  // The area in the DEM's projected system (project: geographic to
  // projected); a geographic DEM passes none.
  void ProjectGeometry(const std::function<WKSPoint(const WKSPoint&)>& project);
  // What the grid-index load reads of the group.
  ZuGP::GroupArea MakeGroupArea() const;

  bool NeedsSplit() const { return needsSplit_; }
  const std::vector<std::shared_ptr<Observer>>& GetObservers() const { return observers_; }
  std::vector<std::shared_ptr<Observer>>& GetObservers() { return observers_; }
  const std::vector<ZuGP::ObserverPointRecord*>& RecordPointers() const { return records_; }

  bool stagePerimeters = false;

 private:
  ObserverGroup() = default;

  bool needsSplit_ = false;
  bool envelopeValid_ = false;
  std::vector<std::shared_ptr<Observer>> observers_;
  std::vector<ZuGP::ObserverPointRecord*> records_;
  std::vector<WKSPoint> projected_;  // empty for a geographic DEM
  std::vector<WKSPoint> area_;
  WKSEnvelope envelope_;
};

}  // namespace Observers

// The groups of the observers' buffers joined and cut to the area.
std::vector<std::shared_ptr<Observers::ObserverGroup>> BuildObserverGroups(
    const std::vector<std::shared_ptr<Observer>>& observers, const OGRGeometry& area, const EarthModel& earth,
    double highestDem, double cellSize);

class ObserverGroups {
 public:
  ObserverGroups();
  ~ObserverGroups();

  // Groups the observers and splits wide groups until none is; releases
  // the observers' buffers at the end. area: the DEM's extent as a
  // geographic polygon.
  void SplitUntilSmall(const OGRGeometry& area, const EarthModel& earth, double cellSize, double highestDem);
  // Elevates the observers without z and drops those that stay without.
  void ElevateFromDem(const GPZUViewshed::DemCells& dem, double unitFactor, const WKSEnvelope& extent,
                      double cellWidth, double cellHeight);
  // Tally codes 0, 1, 2, ... by ascending object id (stable).
  void AssignObserverBits();
  void SetTallyCode(uint8_t code);
  WKSEnvelope GetShapeExtent() const;

  // Newest first, as collected.
  std::list<std::shared_ptr<Observer>> observers;
  std::vector<std::shared_ptr<Observer>> observersByObjectId;
  std::list<std::shared_ptr<Observers::ObserverGroup>> groups;
  // (code, text) pairs of observers whose fields could not be read.
  struct Message {
    int32_t type;
    int32_t code;
    std::wstring text;
  };
  std::vector<Message> messages;
  // Why the features could not all be read (a damaged file); empty when
  // every feature was read.
  std::string readFailure;

  // Adds an observer at the front; its parse failure adds 10454 with the
  // object id and the parse message after it.
  void Add(std::shared_ptr<Observer> observer);
};
