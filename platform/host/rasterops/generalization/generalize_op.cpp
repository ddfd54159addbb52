// The generalization operator as a host class.
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/generalization/zone_edits.h"
#include "platform/host/rasterops/generalization/zones.h"
#include "platform/host/rasterops/neighborhood/focal.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

// Turns the host's calls into calls of the raster functions. Each operation hands Run a lambda
// that reads its arguments, prepares the rasters and calls one function, so that whatever throws
// an OpError does so inside Run. Booleans are compared with VARIANT_FALSE, so any nonzero value
// counts as true.
class GeneralizeOpObj final : public ComObject<IGeneralizeOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Aggregate(IGeoDataset* raster, LONG cellFactor, LONG aggregation, VARIANT_BOOL expandExtent,
                    VARIANT_BOOL ignoreNoData, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      // The qualifier is needed: inside the class the bare name finds this method and not the
      // function of the namespace.
      raster::Aggregate(ops[0], cellFactor, aggregation, expandExtent != VARIANT_FALSE, ignoreNoData != VARIANT_FALSE,
                        t, o);
    });
  }
  HRESULT BoundaryClean(IGeoDataset* raster, LONG sort, VARIANT_BOOL twoWay, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      // The sort type is passed on unchecked; CleanBoundaries refuses anything but 1, 2 and 3.
      CleanBoundaries(ops[0], sort, twoWay != VARIANT_FALSE, t, o);
    });
  }
  HRESULT Expand(IGeoDataset* raster, LONG cells, VARIANT* zoneValues, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // Read before the raster, so a zone value that is not whole is refused before any work on
      // cells.
      const auto zones = ZoneValuesOf(zoneValues);
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      ExpandZones(ops[0], cells, zones, t, o);
    });
  }
  HRESULT MajorityFilter(IGeoDataset* raster, VARIANT_BOOL eight, VARIANT_BOOL half, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      MajorityCells(ops[0], eight != VARIANT_FALSE, half != VARIANT_FALSE, t, o);
    });
  }
  HRESULT Nibble(IGeoDataset* raster, IGeoDataset* mask, VARIANT_BOOL allValues, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // Both inputs go through one call, and the prepared operands come back in the order given:
      // the raster first, then the mask.
      auto ops = PrepareAll(p, {ReadOpInput(raster), ReadOpInput(mask)}, o);
      NibbleCells(ops[0], ops[1], allValues != VARIANT_FALSE, t, o);
    });
  }
  // The link field needs a raster attribute table, which outputs here do
  // not carry: add link changes nothing.
  HRESULT RegionGroup(IGeoDataset* raster, VARIANT_BOOL eight, VARIANT_BOOL within, VARIANT_BOOL,
                      VARIANT* excludedValue, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // Stays unset when the caller gives no value, which is different from excluding 0.
      std::optional<int64_t> excluded;
      if (auto v = OptionalNumber(excludedValue, "The excluded value")) {
        // 7.0 passes and 7.5 does not; NaN fails the first test and infinity the second. The check
        // stands before the cast because casting a number out of range is undefined. The limit is
        // the same on both sides, so -2147483648 is refused.
        if (*v != std::floor(*v) || std::abs(*v) > 2147483647.0)
          throw OpError(E_INVALIDARG, "The excluded value must be a whole number.");
        excluded = static_cast<int64_t>(*v);
      }
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      RegionGroups(ops[0], eight != VARIANT_FALSE, within != VARIANT_FALSE, excluded, t, o);
    });
  }
  // The interface declares this method, so the class could not be instantiated without it.
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Shrink(IGeoDataset* raster, LONG cells, VARIANT* zoneValues, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      const auto zones = ZoneValuesOf(zoneValues);
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      ShrinkZones(ops[0], cells, zones, t, o);
    });
  }
  // Round and sharp corners give one skeleton here: the peeling keeps no
  // corner shape of its own.
  HRESULT Thin(IGeoDataset* raster, VARIANT_BOOL noDataBackground, VARIANT_BOOL filter, VARIANT_BOOL,
               VARIANT* maximumThickness, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // ThinLines treats a missing thickness and a thickness of 0 alike, as no limit, and refuses
      // a negative one.
      const auto thickness = OptionalNumber(maximumThickness, "The maximum thickness");
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      ThinLines(ops[0], noDataBackground != VARIANT_FALSE, filter != VARIANT_FALSE, thickness, t, o);
    });
  }
};

}  // namespace

bool RegisterGeneralizeOps() {
  // The static registers the class on the first call only; later calls return that first outcome,
  // also when it was false.
  static const bool done = RegisterHostClass(CLSID_RasterGeneralizeOp, Creator<GeneralizeOpObj>());
  return done;
}

}  // namespace quor::raster
