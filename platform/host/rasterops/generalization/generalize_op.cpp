// The generalization operator as a host class: aggregate, region group and
// nibble are real; the other zone-editing methods are not provided yet.
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/generalization/zones.h"
#include "platform/host/rasterops/neighborhood/focal.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class GeneralizeOpObj final : public ComObject<IGeneralizeOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Aggregate(IGeoDataset* raster, LONG cellFactor, LONG aggregation, VARIANT_BOOL expandExtent,
                    VARIANT_BOOL ignoreNoData, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      raster::Aggregate(ops[0], cellFactor, aggregation, expandExtent != VARIANT_FALSE, ignoreNoData != VARIANT_FALSE,
                        t, o);
    });
  }
  HRESULT BoundaryClean(IGeoDataset*, LONG, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Boundary clean", out);
  }
  HRESULT Expand(IGeoDataset*, LONG, VARIANT*, IGeoDataset** out) override { return Refuse("Expand", out); }
  HRESULT MajorityFilter(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Majority filter", out);
  }
  HRESULT Nibble(IGeoDataset* raster, IGeoDataset* mask, VARIANT_BOOL allValues, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(raster), ReadOpInput(mask)}, o);
      NibbleCells(ops[0], ops[1], allValues != VARIANT_FALSE, t, o);
    });
  }
  // The link field needs a raster attribute table, which outputs here do
  // not carry: add link changes nothing.
  HRESULT RegionGroup(IGeoDataset* raster, VARIANT_BOOL eight, VARIANT_BOOL within, VARIANT_BOOL,
                      VARIANT* excludedValue, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::optional<int64_t> excluded;
      if (auto v = OptionalNumber(excludedValue, "The excluded value")) {
        if (*v != std::floor(*v) || std::abs(*v) > 2147483647.0)
          throw OpError(E_INVALIDARG, "The excluded value must be a whole number.");
        excluded = static_cast<int64_t>(*v);
      }
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      RegionGroups(ops[0], eight != VARIANT_FALSE, within != VARIANT_FALSE, excluded, t, o);
    });
  }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Shrink(IGeoDataset*, LONG, VARIANT*, IGeoDataset** out) override { return Refuse("Shrink", out); }
  HRESULT Thin(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, IGeoDataset** out) override {
    return Refuse("Thin", out);
  }
};

}  // namespace

bool RegisterGeneralizeOps() {
  static const bool done = RegisterHostClass(CLSID_RasterGeneralizeOp, Creator<GeneralizeOpObj>());
  return done;
}

}  // namespace quor::raster
