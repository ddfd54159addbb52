// The distance operator as a host class on the distance passes: every
// wanted output is written to the name of its place (Euclidean: 0 distance,
// 1 direction, 2 allocation; cost and path: 0 distance, 1 back link, 2
// allocation), or to a temporary file when it has none. A failed run
// removes the outputs it wrote.
#include "platform/host/rasterops/band_list.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/data/workspace.h"
#include "platform/host/data/feature.h"
#include "platform/host/rasterops/distance/connectivity.h"
#include "platform/host/rasterops/distance/distance.h"
#include "platform/host/rasterops/distance/property_set.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/whole_band.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor::raster {

namespace {

using namespace ops;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An empty string counts as not given, just like a null pointer, VT_EMPTY or VT_NULL, so an
// optional argument can be left out in each of these ways.
bool HasValue(const VARIANT* v) {
  return v && v->vt != VT_EMPTY && v->vt != VT_NULL && !(v->vt == VT_BSTR && SysStringLen(v->bstrVal) == 0);
}

// A raster given as a dataset or as the path of one.
OpInput RasterInput(const VARIANT& v, const char* what) {
  OpInput in;
  if (v.vt == VT_BSTR) {
    ComPtr<IGeoDataset> dataset;
    const std::string path = Narrow(v.bstrVal);
    if (FAILED(OpenOutput(path, dataset.put())) || !dataset)
      throw OpError(E_INVALIDARG, std::string("The ") + what + " " + path + " cannot be opened.");
    in = ReadOpInput(dataset.get());
  } else {
    in = ReadOpInput(v);
  }
  // Reading an input may also yield a constant, which has no cells to work on, so it is refused
  // here for both ways of giving the raster.
  if (!in.isRaster) throw OpError(E_INVALIDARG, std::string("The ") + what + " must be a raster, not a constant.");
  return in;
}

OpInput RequiredRaster(IUnknown* input, const char* what) {
  if (!input) throw OpError(E_INVALIDARG, std::string("The ") + what + " is missing.");
  OpInput in = ReadOpInput(input);
  if (!in.isRaster) throw OpError(E_INVALIDARG, std::string("The ") + what + " must be a raster, not a constant.");
  return in;
}

// The cell height in a geotransform is normally negative for rows that run south; the distance
// passes want plain sizes, so the signs are dropped. The negated tests below refuse NaN along with
// 0.
DistanceGrid GridOf(const Grid& g) {
  DistanceGrid d;
  d.cols = g.cols;
  d.rows = g.rows;
  d.dx = std::abs(g.geotransform[1]);
  d.dy = std::abs(g.geotransform[5]);
  if (!(d.dx > 0) || !(d.dy > 0)) throw OpError(E_INVALIDARG, "The analysis grid has no cell size.");
  return d;
}

// The value each cell takes from the source it is allocated to.
std::vector<double> Allocated(const std::vector<int64_t>& source, const std::vector<double>& values) {
  // source holds cell indexes, so values must cover the same grid. Cells that no source reached
  // stay NaN and are written as NoData.
  std::vector<double> out(source.size(), kNaN);
  for (size_t i = 0; i < source.size(); ++i)
    if (source[i] != kNoSource) out[i] = values[source[i]];
  return out;
}

// The Progress is made once and shared: std::function needs a target that can be copied, and its
// copies all ask the same object.
std::function<void()> Canceller(const RunOptions& o) {
  return [progress = std::make_shared<Progress>(o)] { progress->ThrowIfCancelled(); };
}

// The allocation carries values over from this band, so integer values stay integers and others
// become 32-bit floating point.
OutType AllocationType(const WholeBand& values) {
  return {values.type.integer ? PixelType::S32 : PixelType::F32, std::nullopt};
}

// The source characteristics of a property set (null: the defaults).
SourceTravel TravelOf(IUnknown* characteristics) {
  SourceTravel t;
  // Without a property set the defaults of SourceTravel stand: a multiplier of 1, no start cost,
  // no resistance, no capacity and travel towards the sources.
  auto set = ComPtr<IUnknown>(characteristics).As<IPropertySet>();
  if (!set) return t;
  auto read = [&](const wchar_t* key, auto apply) {
    VARIANT v;
    VariantInit(&v);
    BSTR name = SysAllocString(key);
    const HRESULT hr = set->GetProperty(name, &v);
    SysFreeString(name);
    // Only S_OK passes a value on, so a property that the set does not return leaves its default
    // in place.
    if (hr == S_OK) apply(v);
    VariantClear(&v);
  };
  // Takes the key first and the destination second and yields the function that read applies. An
  // object in place of a number is refused with the key in the message, and the destination
  // changes only when a number was found.
  auto number = [](const wchar_t* key) {
    return [key](double* into) {
      return [key, into](const VARIANT& v) {
        if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH)
          throw OpError(E_INVALIDARG, "Source characteristics from a field of the sources are not available on this "
                                      "platform (" + ToUtf8Lossy(key) + ").");
        const auto d = OptionalNumber(&v, "A source characteristic");
        if (d) *into = *d;
      };
    };
  };
  read(L"CostMultiplier", number(L"CostMultiplier")(&t.multiplier));
  read(L"StartCost", number(L"StartCost")(&t.startCost));
  read(L"ResistanceRate", number(L"ResistanceRate")(&t.resistance));
  double capacity = 0;
  bool hasCapacity = false;
  read(L"Capacity", [&](const VARIANT& v) {
    number(L"Capacity")(&capacity)(v);
    hasCapacity = true;
  });
  if (hasCapacity) t.capacity = capacity;
  read(L"MotionFromSource", [&](const VARIANT& v) {
    if (v.vt == VT_BOOL) {
      // A true COM boolean is -1, not 1, so the test is against VARIANT_FALSE.
      t.fromSource = v.boolVal != VARIANT_FALSE;
      return;
    }
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH)
      throw OpError(E_INVALIDARG, "A travel direction from a field of the sources is not available on this platform.");
    throw OpError(E_INVALIDARG, "The travel direction is neither FROM_SOURCE nor TO_SOURCE.");
  });
  return t;
}

// An empty result means that no factor was given; PathDistance then falls back to BINARY with its
// default numbers.
std::string FactorText(const VARIANT* v, const char* what) {
  if (!HasValue(v)) return {};
  if (v->vt != VT_BSTR) throw OpError(E_INVALIDARG, std::string("The ") + what + " is not a text.");
  return Narrow(v->bstrVal);
}

// The runs share one pattern: prepare the inputs, read them as whole bands, compute, then write.
// Where a method handles its outputs itself, it adds each path to a Written before writing and
// calls Keep only after the last step that can fail. Between runs the object remembers just the
// source raster of the last cost run.
class DistanceOpObj final
    : public ComObject<IRasterDistanceOp, IRasterCostDistanceOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT EuclideanDistance(IGeoDataset* sources, VARIANT_BOOL wantDistance, VARIANT_BOOL wantDirection,
                            VARIANT_BOOL wantAllocation, VARIANT* maximumDistance, VARIANT* valueRaster,
                            IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      std::vector<OpInput> in{RequiredRaster(sources, "source raster")};
      const bool hasValues = HasValue(valueRaster);
      if (hasValues) in.push_back(RasterInput(*valueRaster, "value raster"));
      const auto limit = OptionalNumber(maximumDistance, "The maximum distance");
      // Checked before the inputs are prepared, so a call that wants nothing does no raster work.
      if (!wantDistance && !wantDirection && !wantAllocation) throw OpError(E_INVALIDARG, "No output is wanted.");
      auto operands = PrepareAll(p, in, o);
      // Only the allocation needs the sources' values; the distance and
      // direction need no more than where the sources are.
      std::optional<WholeBand> src, values;
      Grid grid;
      std::vector<uint8_t> isSource;
      if (wantAllocation) {
        src = ReadWhole(operands[0], o, {0, 3});
        grid = src->grid;
        // The sources are the cells marked valid; their values play no part in where the sources
        // are.
        isSource = src->valid;
        if (hasValues) values = ReadWhole(operands[1], o, {0, 3});
      } else {
        grid = ResolveGrid(std::span(&operands[0], 1), o);
        RunOptions small = o;  // where the sources are is all that is kept: small blocks to read them
        // A block size set by the caller is respected. The thread count is capped at 4: unset
        // becomes 4, 2 stays 2 and 16 becomes 4.
        if (small.blockRows <= 0) small.blockRows = 16;
        small.threads = std::min(small.threads > 0 ? small.threads : 4, 4);
        isSource = ReadValidity(operands[0], small, {0, 3});
      }
      const DistanceGrid g = GridOf(grid);
      const EuclideanRows rows(g, isSource, limit, Canceller(o));
      isSource = {};
      Written written;
      // The reference taken by AddRef passes to bands, so the list is released if a later step
      // throws and handed to the caller by Detach at the end.
      auto* list = new WrittenBandList();
      list->AddRef();
      auto bands = ComPtr<WrittenBandList>::Attach(list);
      // Each output runs the row pass again as it is written: cheaper than
      // holding every output's cells at once.
      auto write = [&](LONG place, const OutType& t, auto row) {
        const OutputTarget target = OutputTargetOf(place);
        written.Add(target.path);
        WriteRows(grid, t, target, o, {1, 2}, [&](int32_t r, double* cells) {
          // Row needs a Scratch that no other thread is using. One per thread meets that and is
          // reused from row to row instead of being allocated again.
          thread_local EuclideanRows::Scratch scratch;
          row(r, scratch, cells);
        });
        bands->Add(target.path);
      };
      if (wantDistance)
        write(0, {PixelType::F32, std::nullopt},
              [&](int32_t r, EuclideanRows::Scratch& s, double* cells) { rows.Row(r, s, cells, nullptr, nullptr); });
      if (wantDirection)
        write(1, {PixelType::F32, std::nullopt},
              [&](int32_t r, EuclideanRows::Scratch& s, double* cells) { rows.Row(r, s, nullptr, cells, nullptr); });
      if (wantAllocation) {
        // A value raster takes precedence over the values of the sources themselves, for the cells
        // as well as for the output type.
        const WholeBand& from = values ? *values : *src;
        // Read out in full before the rows are written, because the nearest source of a cell may
        // lie in any row of the grid.
        const std::vector<double> allocated = CellsOf(from);
        write(2, AllocationType(from), [&](int32_t r, EuclideanRows::Scratch& s, double* cells) {
          thread_local std::vector<int64_t> nearest;
          nearest.resize(g.cols);
          rows.Row(r, s, nullptr, nullptr, nearest.data());
          for (int32_t c = 0; c < g.cols; ++c) cells[c] = nearest[c] == kNoSource ? kNaN : allocated[nearest[c]];
        });
      }
      EndHostProgress();
      // Everything is written by now. Had a step above thrown, the outputs would not have been
      // kept, and the caller's pointer would still be null.
      written.Keep();
      bands->Keep();
      *out = static_cast<IRasterBandCollection*>(bands.Detach());
      return S_OK;
    });
  }

  HRESULT Corridor(IGeoDataset* first, IGeoDataset* second, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {RequiredRaster(first, "first cost distance raster"),
                                RequiredRaster(second, "second cost distance raster")}, o);
      WholeBand a = ReadWhole(ops[0], o, {0, 2});
      WholeBand b = ReadWhole(ops[1], o, {0, 2});
      // Each sum is the cost of the cheapest route through that cell between the two sets of
      // sources: 12 from one and 30 from the other give 42. A cell missing from either raster
      // stays NaN.
      std::vector<double> sum(a.Cells(), kNaN);
      for (size_t i = 0; i < sum.size(); ++i)
        if (a.valid[i] && b.valid[i]) sum[i] = a.values[i] + b.values[i];
      WriteWhole(a.grid, {PixelType::F32, std::nullopt}, sum, t, o);
    });
  }

  HRESULT CostPath(IGeoDataset* destinations, IGeoDataset* costDistance, IGeoDataset* backLink, LONG pathType,
                   IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {RequiredRaster(destinations, "destination raster"),
                                RequiredRaster(costDistance, "cost distance raster"),
                                RequiredRaster(backLink, "back link raster")}, o);
      WholeBand dest = ReadWhole(ops[0], o, {0, 2});
      WholeBand dist = ReadWhole(ops[1], o, {0, 2});
      WholeBand link = ReadWhole(ops[2], o, {0, 2});
      // Has to come before the trace, which turns the codes into integers and would take 2.5 for
      // 2.
      RequireBackLinkCodes(CellsOf(link), link.type.integer);
      const std::vector<double> path =
          TracePaths(GridOf(dest.grid), CellsOf(dest), CellsOf(dist), CellsOf(link), pathType);
      // Zone paths carry the destination's own values and take their type from it; the other two
      // path types hold path numbers or 1, so 32-bit integers do. TracePaths has refused path
      // types other than 1 to 3 by now.
      const OutType type = pathType == 2 ? AllocationType(dest) : OutType{PixelType::S32, std::nullopt};
      WriteWhole(dest.grid, type, path, t, o);
    });
  }

  HRESULT CostDistance(IGeoDataset* sources, IGeoDataset* cost, IUnknown* characteristics, VARIANT_BOOL wantDistance,
                       VARIANT_BOOL wantBackLink, VARIANT_BOOL wantAllocation, VARIANT* maximumDistance,
                       VARIANT* valueRaster, IRasterDataset** distance, IRasterDataset** backLink,
                       IRasterDataset** allocation) override {
    ClearOuts(distance, backLink, allocation);
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      std::vector<OpInput> in{RequiredRaster(sources, "source raster"), RequiredRaster(cost, "cost raster")};
      const bool hasValues = HasValue(valueRaster);
      if (hasValues) in.push_back(RasterInput(*valueRaster, "value raster"));
      const auto limit = OptionalNumber(maximumDistance, "The maximum distance");
      const SourceTravel travel = TravelOf(characteristics);
      auto operands = PrepareAll(p, in, o);
      WholeBand src = ReadWhole(operands[0], o, {0, 4});
      // Must be a named vector that lives until the spread is done, since the step made from it
      // only refers to it.
      const std::vector<double> costs = CellsOf(ReadWhole(operands[1], o, {1, 4}));
      std::optional<WholeBand> values;
      if (hasValues) values = ReadWhole(operands[2], o, {1, 4});
      const DistanceGrid g = GridOf(src.grid);
      CostCells cells = CostSpread(g, src.valid, CostRasterStep(costs), travel, limit, Canceller(o));
      // Has to happen during the run, while the prepared source file still exists. It comes before
      // the outputs are written, so the source raster is remembered even if writing them fails.
      KeepSource(in[0], operands[0]);
      return WriteCostOutputs(src, values, cells, wantDistance, wantBackLink, wantAllocation, o, distance, backLink,
                              allocation);
    });
  }

  HRESULT PathDistance(IGeoDataset* sources, VARIANT* cost, IUnknown* characteristics, VARIANT_BOOL wantDistance,
                       VARIANT_BOOL wantBackLink, VARIANT_BOOL wantAllocation, VARIANT* surface,
                       VARIANT* horizontalRaster, VARIANT* horizontalFactor, VARIANT* verticalRaster,
                       VARIANT* verticalFactor, VARIANT* maximumDistance, VARIANT* valueRaster,
                       IRasterDataset** distance, IRasterDataset** backLink, IRasterDataset** allocation) override {
    ClearOuts(distance, backLink, allocation);
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      std::vector<OpInput> in{RequiredRaster(sources, "source raster")};
      // Places of the optional rasters among the operands (0: not given).
      auto add = [&](VARIANT* v, const char* what) -> size_t {
        // 0 can stand for "not given" because place 0 always belongs to the source raster.
        if (!HasValue(v)) return 0;
        in.push_back(RasterInput(*v, what));
        return in.size() - 1;
      };
      // The calls run in this order and give each raster the next free place: with only a cost and
      // a vertical raster, costAt is 1, verticalAt is 2 and the others are 0.
      const size_t costAt = add(cost, "cost raster"), surfaceAt = add(surface, "surface raster"),
                   horizontalAt = add(horizontalRaster, "horizontal raster"),
                   verticalAt = add(verticalRaster, "vertical raster"), valueAt = add(valueRaster, "value raster");
      const auto limit = OptionalNumber(maximumDistance, "The maximum distance");
      const SourceTravel travel = TravelOf(characteristics);
      PathInputs path;
      const std::string hText = FactorText(horizontalFactor, "horizontal factor");
      const std::string vText = FactorText(verticalFactor, "vertical factor");
      // A factor matters only together with its raster; a text given without one is not even
      // parsed. Parsing before the rasters are prepared lets a bad text fail early.
      if (horizontalAt) path.horizontalFactor = ParseHorizontalFactor(hText.empty() ? "BINARY" : hText);
      if (verticalAt) path.verticalFactor = ParseVerticalFactor(vText.empty() ? "BINARY" : vText);
      auto operands = PrepareAll(p, in, o);
      WholeBand src = ReadWhole(operands[0], o, {0, 4});
      // A raster that was not given becomes an empty vector, which PathStep takes as a cost of 1,
      // flat ground or no factor.
      auto cellsAt = [&](size_t at) { return at ? CellsOf(ReadWhole(operands[at], o, {1, 4})) : std::vector<double>{}; };
      path.cost = cellsAt(costAt);
      path.surface = cellsAt(surfaceAt);
      path.horizontal = cellsAt(horizontalAt);
      path.vertical = cellsAt(verticalAt);
      std::optional<WholeBand> values;
      if (valueAt) values = ReadWhole(operands[valueAt], o, {1, 4});
      const DistanceGrid g = GridOf(src.grid);
      // The step refers to g and path, so both must stay in place and unchanged until CostSpread
      // returns.
      CostCells cells = CostSpread(g, src.valid, PathStep(g, path), travel, limit, Canceller(o));
      KeepSource(in[0], operands[0]);
      return WriteCostOutputs(src, values, cells, wantDistance, wantBackLink, wantAllocation, o, distance, backLink,
                              allocation);
    });
  }

  HRESULT get_EngineAvailable(VARIANT_BOOL* available) override {
    if (!available) return E_POINTER;
    *available = VARIANT_TRUE;
    return S_OK;
  }
  // The regions come as the source raster of the cost distance run; the
  // table names the pairs of regions that touch. Output 0 is the network,
  // output 1 (when named) every neighbour's least-cost path.
  HRESULT CostConnectivity(IGeoDataset*, IGeoDataset* cost, ITable* neighbors, IGeoDataset*, IGeoDataset*,
                           IGeoDataset* sourceRaster, IUnknown** network, IUnknown** connections) override {
    // The network is required, while connections may be null. Both are cleared before work starts,
    // so a failing run does not leave the caller with stale pointers.
    if (!network) return E_POINTER;
    *network = nullptr;
    if (connections) *connections = nullptr;
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      const std::string table = data::PathOf(neighbors);
      if (table.empty()) throw OpError(E_INVALIDARG, "The neighbour table is missing.");
      auto operands = PrepareAll(p, {RequiredRaster(sourceRaster, "region raster"), RequiredRaster(cost, "cost raster")}, o);
      WholeBand regions = ReadWhole(operands[0], o, {0, 3});
      const std::vector<double> costs = CellsOf(ReadWhole(operands[1], o, {1, 3}));
      const DistanceGrid g = GridOf(regions.grid);
      // Only pairs listed in the table are searched, so regions that are not neighbours there can
      // be joined only by way of others.
      const auto paths = LeastCostPaths(g, CellsOf(regions), costs, ReadNeighbourPairs(table), Canceller(o));
      const std::string networkPath = NameOf(0), connectionsPath = NameOf(1);
      if (networkPath.empty()) throw OpError(E_INVALIDARG, "The network has no output name.");
      Written written;
      written.Add(networkPath);
      // SpanningPaths takes its argument by value, so paths is still complete for the connections
      // output below.
      WritePaths(SpanningPaths(paths), regions.grid, networkPath);
      // Without a name the connections are not written at all, even if the caller passed a pointer
      // for them.
      if (!connectionsPath.empty()) {
        written.Add(connectionsPath);
        WritePaths(paths, regions.grid, connectionsPath);
      }
      EndHostProgress();
      // Sets the result only on success and hands its reference to the caller.
      auto open = [](const std::string& path, IUnknown** out) {
        ComPtr<IFeatureClass> fc;
        HRESULT hr = data::OpenFeatureClass(path, fc.put());
        if (SUCCEEDED(hr)) *out = fc.As<IUnknown>().Detach();
        return hr;
      };
      HRESULT hr = open(networkPath, network);
      if (SUCCEEDED(hr) && connections && !connectionsPath.empty()) hr = open(connectionsPath, connections);
      if (FAILED(hr)) return Post(hr, kMsgAnalysisFailed, data::LastErrorMessage());
      written.Keep();
      return S_OK;
    });
  }
  HRESULT get_SourceRaster(IGeoDataset** raster) override {
    if (!raster) return E_POINTER;
    *raster = nullptr;
    // The path is empty until a cost or path distance run has recorded its sources.
    if (lastSourcePath_.empty()) return Refuse("A source raster before a cost distance run");
    return OpenOutput(lastSourcePath_, raster);
  }
  // Accepts any value and ignores it, so callers that set it do not fail.
  HRESULT put_Setting(LONG) override { return S_OK; }

 private:
  std::string NameOf(LONG index) {
    BSTR name = nullptr;
    get_OutputName(index, &name);
    const std::string path = Narrow(name);
    SysFreeString(name);
    return path;
  }

  static void ClearOuts(IRasterDataset** a, IRasterDataset** b, IRasterDataset** c) {
    for (IRasterDataset** p : {a, b, c})
      if (p) *p = nullptr;
  }

  // Writes all wanted outputs first and opens them as datasets afterwards. src supplies the grid,
  // and also the allocation values when no value raster was given.
  HRESULT WriteCostOutputs(const WholeBand& src, const std::optional<WholeBand>& values, const CostCells& cells,
                           VARIANT_BOOL wantDistance, VARIANT_BOOL wantBackLink, VARIANT_BOOL wantAllocation,
                           const RunOptions& o, IRasterDataset** distance, IRasterDataset** backLink,
                           IRasterDataset** allocation) {
    if (!wantDistance && !wantBackLink && !wantAllocation) throw OpError(E_INVALIDARG, "No output is wanted.");
    Written written;
    std::vector<std::pair<IRasterDataset**, std::string>> results;
    auto write = [&](LONG place, IRasterDataset** result, const OutType& t, const std::vector<double>& v) {
      const OutputTarget target = OutputTargetOf(place);
      written.Add(target.path);
      WriteWhole(src.grid, t, v, target, o);
      results.emplace_back(result, target.path);
    };
    if (wantDistance) write(0, distance, {PixelType::F32, std::nullopt}, cells.distance);
    if (wantBackLink) {
      // The links are copied into doubles so that the 255 of unreached cells can become NaN and is
      // not written as if it were a code.
      std::vector<double> links(cells.backLink.size(), kNaN);
      for (size_t i = 0; i < links.size(); ++i)
        if (cells.backLink[i] != 255) links[i] = cells.backLink[i];
      write(1, backLink, {PixelType::U8, std::nullopt}, links);
    }
    if (wantAllocation)
      write(2, allocation, AllocationType(values ? *values : src),
            Allocated(cells.source, CellsOf(values ? *values : src)));
    EndHostProgress();
    for (auto& [result, path] : results) {
      // An output that is wanted but has no pointer to return it through is still written and
      // kept.
      if (!result) continue;
      HRESULT hr = data::OpenRasterDataset(path, false, result);
      // Returning before Keep means that outputs which cannot be opened again are not kept either.
      if (FAILED(hr)) return Post(hr, kMsgAnalysisFailed, data::LastErrorMessage());
    }
    written.Keep();
    return S_OK;
  }

  // The sources of the last cost run, for get_SourceRaster: their dataset,
  // or, for features, a copy of the raster they were burnt into (the
  // preparer's goes with the run), removed with the operator.
  void KeepSource(const OpInput& given, const Operand& prepared) {
    // The copy from an earlier run goes first, so the object owns at most one at a time.
    DropOwnedSource();
    if (!given.features) {
      // A raster source is only remembered by its path; ownedSource_ stays empty, so the user's
      // file is not deleted with the operator.
      lastSourcePath_ = given.path;
      return;
    }
    std::string copy;
    data::RemoveOrphanedTemporaries(data::TempDirectory(), "quor-sources-", false);
    if (FAILED(data::MakeTempName(data::TempDirectory(), data::OwnedTempPrefix("quor-sources-"), ".tif", &copy)))
      throw OpError(E_FAIL, "Cannot name a copy of the burnt sources: " + data::LastErrorMessage());
    std::error_code ec;
    std::filesystem::copy_file(prepared.path, copy, ec);
    if (ec) throw OpError(E_FAIL, "Cannot copy the burnt sources: " + ec.message());
    // Set only once the copy has succeeded. Filling ownedSource_ is what marks the file for
    // deletion by DropOwnedSource.
    lastSourcePath_ = ownedSource_ = copy;
  }
  // Also called by the destructor, so removal reports through an error code rather than throwing.
  // lastSourcePath_ is cleared too, as it names the same file; with nothing owned, both are left
  // as they are.
  void DropOwnedSource() {
    if (ownedSource_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(ownedSource_, ec);
    ownedSource_.clear();
    lastSourcePath_.clear();
  }

  std::string lastSourcePath_;
  std::string ownedSource_;

 public:
  ~DistanceOpObj() { DropOwnedSource(); }
};

}  // namespace

bool RegisterDistanceOps() {
  // The static is initialised once, even with several threads calling, and later calls return the
  // same result. The property set comes first; if its registration fails, the operator is not
  // registered.
  static const bool done =
      RegisterPropertySet() && RegisterHostClass(CLSID_RasterDistanceOp, Creator<DistanceOpObj>());
  return done;
}

}  // namespace quor::raster
