/*
 * Trains an unsupervised cluster classifier from a raster or its segments and writes it to a
 * definition file. Run thins the input to samples, scales them by the band ranges and puts them in
 * a raster of doubles, from the blocks or from the segment samples. The cluster engine is then
 * taken through seeding, iterations and covariances over that raster, each step resting on the one
 * before. Band order and count must agree between the ranges, the sample raster and the engine. A
 * cell without a sample is marked twice, by -1 in the first band and by a cleared mask bit.
 */
#include "GPZUFunctions/classification/train/TrainerTools.h"

#include "GPZUFunctions/classification/iso/IsoCluster.h"
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "GPZUFunctions/classification/shared/RasterPaths.h"
#include "GPZUFunctions/framework/MemoryStatus.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/pixel_type.h"
#include "platform/host/data/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ZuClassify {

using quor::ComPtr;
namespace data = quor::data;

namespace {

// The position of a row is the index by which CheckValues and Run fetch its value: 1 for
// max_classes, 4 for max_iterations, 5, 6, 8 and 9 for the rest. A row added in between shifts
// those numbers. The defaults are repeated as fallbacks in Run and have to be kept the same there.
const ParamRow kParams[] = {
    kInRasterRow,
    {L"max_classes", 3477, 0, 0, ParamKind::Long},
    kOutDefinitionRow,
    kAdditionalRasterRow,
    {L"max_iterations", 3478, 0, 1, ParamKind::Long, L"20"},
    {L"min_samples_per_cluster", 3479, 0, 1, ParamKind::Long, L"20"},
    {L"skip_factor", 3480, 0, 1, ParamKind::Long, L"10"},
    kUsedAttributesRow,
    {L"max_merge_per_iter", 3494, 0, 1, ParamKind::Long, L"5"},
    {L"max_merge_distance", 3495, 0, 1, ParamKind::Double, L"0.5"},
};

// A raster with more cells than this on either side draws a warning in CheckValues but is still
// accepted.
constexpr LONG kLargeRaster = 50000;
// Limits of the sample grid in cells: both sides may not exceed the first together, and neither
// may exceed the second. 60000 by 40000 passes, while 60000 by 60000 and 210000 by 1000 are
// refused.
constexpr int64_t kGridBoundBoth = 50000, kGridBoundOne = 200000;
// Below this share of samples changing cluster the iterations stop.
constexpr double kSettled = 0.02;

// Cells on one side of the sample raster. Each block, a partial last one too, gets a whole tile of
// the rounded-up quotient of block side and skip. With 2500 cells, skip 10 and blocks of 1024, a
// tile is 103 cells and three blocks give 309. Without skipping, the side stays that of the input.
int64_t SampleGridSide(LONG cells, int32_t skip, int32_t blockSide) {
  if (skip <= 1) return cells;
  const int64_t tile = (blockSide + skip - 1) / skip;
  return (static_cast<int64_t>(cells) + blockSide - 1) / blockSide * tile;
}

// Every skip-th cell of the block in each direction, scaled by its band's
// range, into the sample block in row order; a cell without a sample holds
// -1 in the first plane. A first band below its minimum (statistics that
// are approximate) is held at 0 so that the sample stays a sample.
HRESULT CopyNormalizedBlockSamples(IPixelBlock* dataBlock, int32_t skip, const std::vector<BandRange>& ranges,
                                   IPixelBlock* sampleBlock, int32_t blockSide, int64_t* samples) {
  // The check comes before skip is raised to 1, so 0 or a negative skip passes and means every
  // cell.
  if (!sampleBlock || ranges.empty() || skip > blockSide) return E_FAIL;
  skip = std::max(skip, 1);
  LONG planes = 0, samplePlanes = 0, w = 0, h = 0, sw = 0, sh = 0;
  dataBlock->get_Planes(&planes);
  sampleBlock->get_Planes(&samplePlanes);
  if (planes != samplePlanes || static_cast<size_t>(planes) != ranges.size()) return E_FAIL;
  dataBlock->get_Width(&w);
  dataBlock->get_Height(&h);
  sampleBlock->get_Width(&sw);
  sampleBlock->get_Height(&sh);
  // The pixel type and the validity of plane 0 stand for all planes of the block, so the planes
  // must share one type.
  rstPixelType type = PT_UNKNOWN;
  dataBlock->get_PixelType(0, &type);
  if (type < PT_UCHAR || type > PT_DOUBLE) return E_NOTIMPL;
  const uint8_t* valid = data::PixelMask(dataBlock, 0);
  uint8_t* sampleMask = data::PixelMask(sampleBlock, 0);
  if (!valid || !sampleMask) return E_FAIL;
  const size_t sampleCells = static_cast<size_t>(sw) * static_cast<size_t>(sh);
  // The caller reuses one sample block for the whole walk, so the mask and the first plane are
  // reset each time. The other planes may keep old values in cells without a sample; their masks
  // hide these.
  std::fill(sampleMask, sampleMask + (sampleCells + 7) / 8, uint8_t{0});
  for (LONG p = 0; p < planes; ++p) {
    const void* raw = data::PixelData(dataBlock, p);
    auto* out = static_cast<double*>(data::PixelData(sampleBlock, p));
    if (!raw || !out) return E_FAIL;
    if (p == 0) std::fill(out, out + sampleCells, -1.0);
    // Scaling is (value - minimum) / (maximum - minimum): in a band from 50 to 250 the value 100
    // becomes 0.25. A band of no width gives 0 instead of a division by zero. Values above the
    // maximum stay above 1.
    const double lo = ranges[static_cast<size_t>(p)].minimum;
    const double width = ranges[static_cast<size_t>(p)].maximum - lo;
    data::DispatchPixelType(type, [&](auto tag) {
      using T = decltype(tag);
      const T* v = static_cast<const T*>(raw);
      size_t o = 0;
      // The output index runs on through the rows without looking at their ends. Rows line up with
      // the tile because a data block of full width yields exactly one tile row: 1024 cells at
      // skip 10 give 103.
      for (LONG y = 0; y < h; y += skip)
        for (LONG x = 0; x < w && o < sampleCells; x += skip, ++o) {
          const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
          // The loop header still advances the output index here, so an invalid cell leaves a gap
          // and the samples after it keep their places.
          if (!data::MaskGet(valid, i)) continue;
          double s = width > 0 ? (static_cast<double>(v[i]) - lo) / width : 0.0;
          if (p == 0 && s < 0) s = 0;
          out[o] = s;
          data::MaskSet(sampleMask, o, true);
        }
    });
  }
  // Each plane sets the same mask bits, so counting once after the loop counts a cell once,
  // however many bands it has.
  int64_t count = 0;
  for (size_t i = 0; i < sampleCells; ++i) count += data::MaskGet(sampleMask, i);
  *samples += count;
  // Every plane is written with the first plane's validity.
  for (LONG p = 1; p < planes; ++p)
    if (uint8_t* m = data::PixelMask(sampleBlock, p)) std::copy(sampleMask, sampleMask + (sampleCells + 7) / 8, m);
  return S_OK;
}


// Every skip-th cell of every block of the input rasters, scaled, into the
// sample raster, block (column, row) into tile (column, row).
HRESULT CollectBlockSamples(ITrackCancel* tracker, TrainingBlocks& blocks, int32_t skip,
                            const std::vector<BandRange>& ranges, IRaster* samples, int64_t* N) {
  const int32_t blockSide = kSegmentTile;
  // Must equal the tile used in SampleGridSide, by which Run sizes the raster; otherwise tiles
  // would overlap or run past its edge.
  const LONG tile = skip > 1 ? (blockSide + skip - 1) / skip : blockSide;
  ComPtr<IPixelBlock3> sampleBlock;
  HRESULT hr = data::CreatePixelBlock(static_cast<LONG>(ranges.size()), tile, tile, PT_DOUBLE, sampleBlock.put());
  if (FAILED(hr)) return hr;
  auto edit = ComPtr<IRaster>(samples).As<IRasterEdit>();
  if (!edit) return E_FAIL;
  *N = 0;
  // The visit adds to N block by block. The class block is unused, since Run opens the blocks
  // without training features.
  hr = blocks.ForEach(tracker, [&](IPixelBlock* dataBlock, IPixelBlock*, LONG column, LONG row) {
    auto* block = sampleBlock.As<IPixelBlock>().get();
    HRESULT step = CopyNormalizedBlockSamples(dataBlock, skip, ranges, block, blockSide, N);
    if (FAILED(step)) return step;
    ComPtr<IPnt> origin;
    // Dividing before multiplying turns the block origin into a tile number first: column 2048
    // with blocks of 1024 and tiles of 103 is tile 2, at sample column 206.
    if (FAILED(step = data::CreatePnt(column / blockSide * tile, row / blockSide * tile, origin.put()))) return step;
    edit->Write(origin.get(), block);
    return S_OK;
  });
  edit->Refresh();
  return hr;
}

// The segment samples, scaled by their ranges and held to 0 .. 1, into the
// cells of the sample raster in the order the clustering scans them
// (blocks of up to kSegmentTile in row order, cells in row order). A cell
// after the last sample holds -1 in its first band and is invalid.
HRESULT WriteSegmentSamples(ITrackCancel* tracker, const std::vector<std::vector<double>>& segments,
                            const std::vector<BandRange>& ranges, IRaster* samples) {
  if (!samples || ranges.empty()) return E_FAIL;
  if (ranges.size() > 32) return E_NOTIMPL;
  auto props = ComPtr<IRaster>(samples).As<IRasterProps>();
  auto edit = ComPtr<IRaster>(samples).As<IRasterEdit>();
  if (!props || !edit) return E_FAIL;
  LONG W = 0, H = 0;
  props->get_Width(&W);
  props->get_Height(&H);
  // Run makes the raster one tile wide and a whole number of tiles high, so a block of this size
  // is never cut off at an edge and no sample written to it is lost.
  const LONG bw = std::min<LONG>(kSegmentTile, W), bh = std::min<LONG>(kSegmentTile, H);
  const LONG planes = static_cast<LONG>(ranges.size());
  ComPtr<IPixelBlock3> block3;
  HRESULT hr = data::CreatePixelBlock(planes, bw, bh, PT_DOUBLE, block3.put());
  if (FAILED(hr)) return hr;
  auto block = block3.As<IPixelBlock>();
  const size_t cells = static_cast<size_t>(bw) * static_cast<size_t>(bh);
  // Index of the first sample of the current block. It moves on only after all planes are written,
  // as each plane reads the same samples.
  size_t next = 0;
  for (LONG by = 0; by < H; by += bh)
    for (LONG bx = 0; bx < W; bx += bw) {
      if (IsVariantFalseProperty(tracker)) return E_ABORT;
      for (LONG p = 0; p < planes; ++p) {
        auto* out = static_cast<double*>(data::PixelData(block.get(), p));
        uint8_t* mask = data::PixelMask(block.get(), p);
        if (!out || !mask) return E_FAIL;
        std::fill(mask, mask + (cells + 7) / 8, uint8_t{0});
        const double lo = ranges[static_cast<size_t>(p)].minimum;
        const double width = ranges[static_cast<size_t>(p)].maximum - lo;
        for (size_t i = 0; i < cells; ++i) {
          const size_t s = next + i;
          // Cells past the end keep the mask bit cleared above; only the first plane needs the -1
          // that marks them.
          if (s >= segments.size()) {
            out[i] = p == 0 ? -1.0 : 0.0;
            continue;
          }
          const auto& sample = segments[s];
          // A sample may hold more values than there are ranges, the surplus being ignored, but a
          // shorter one ends the writing.
          if (sample.size() < ranges.size()) return E_FAIL;
          out[i] = width > 0 ? std::clamp((sample[static_cast<size_t>(p)] - lo) / width, 0.0, 1.0) : 0.0;
          data::MaskSet(mask, i, true);
        }
      }
      next += cells;
      ComPtr<IPnt> origin;
      if (FAILED(hr = data::CreatePnt(bx, by, origin.put()))) return hr;
      edit->Write(origin.get(), block.get());
    }
  edit->Refresh();
  return S_OK;
}

}  // namespace

std::span<const ParamRow> GPTrainIsoClusterClassifier::Parameters() const { return kParams; }

// Adds the checks particular to this tool to those of TrainerTool. A raster that cannot be opened
// is passed over here without a message, and an unusable merge distance does not stop the checks
// after it.
void GPTrainIsoClusterClassifier::CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) {
  ComPtr<IGPValue> value;
  ComPtr<IRaster> raster;
  std::wstring path;
  if (UnpackGPValue(values, 0, value.put()) == S_OK && value && utilities() &&
      SUCCEEDED(OpenInputRaster(utilities(), value.get(), raster.put(), &path)) && raster)
    if (auto props = raster.As<IRasterProps>()) {
      LONG w = 0, h = 0;
      props->get_Width(&w);
      props->get_Height(&h);
      if (w > kLargeRaster || h > kLargeRaster) ReplaceBadParameter(messages, 0, quorGPMessageTypeWarning, kVeryLargeRaster, nullptr);
    }
  // Below 0 the merge distance counts as 0; NaN or an infinity is no
  // distance to compare clusters by, nor one the definition file can hold.
  if (auto distance = ValueNumber(values, 9); distance && !std::isfinite(*distance))
    ReplaceBadParameter(messages, 9, quorGPMessageTypeError, 0, L"max_merge_distance must be a finite number, 0 or more.");
  // Only a value that was changed is tested. A missing one reads as -1 and counts as too few; the
  // shared checks are then not reached.
  if (GetAltered(values, 1) && LongValue(values, 1, -1) < 2) {
    ReplaceBadParameter(messages, 1, quorGPMessageTypeError, kTooFewClasses, nullptr);
    return;
  }
  TrainerTool::CheckValues(values, env, messages);
}

// Returns S_OK only once the definition is written. Failures that concern the user go through Fail
// with a text, others return their bare code. Cancelling is looked for during sampling and
// iterating and ends in E_ABORT.
HRESULT GPTrainIsoClusterClassifier::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  const int32_t threads = ParallelThreadCount(env);
  if (threads < 1) return E_FAIL;
  TrainingRun run;
  HRESULT hr = OpenTrainingRun(values, env, 2, &run);
  if (FAILED(hr)) return hr;
  IRaster* raster1 = run.raster1.get();
  IRaster* raster2 = run.raster2.get();
  const int32_t skip = std::max(1, LongValue(values, 6, 10));
  LONG w = 0, h = 0;
  if (auto props = run.raster1.As<IRasterProps>()) props->get_Width(&w), props->get_Height(&h);
  const int64_t gw = SampleGridSide(w, skip, blockSize), gh = SampleGridSide(h, skip, blockSize);
  // Refused before any sampling starts, as the grid size follows from the raster size and skip
  // alone.
  if ((gw > kGridBoundBoth && gh > kGridBoundBoth) || gw > kGridBoundOne || gh > kGridBoundOne)
    return Fail(E_FAIL, kSampleGridTooLarge);
  // Cells are sampled block by block, so a skip beyond a block's side
  // would leave the blocks without their share of samples.
  if (!run.segmented && skip > blockSize)
    return Fail(E_INVALIDARG, L"The skip_factor " + std::to_wstring(skip) + L" is larger than the " +
                                  std::to_wstring(blockSize) + L"-cell blocks the samples are taken from: at most " +
                                  std::to_wstring(blockSize) + L" is allowed.");

  RunTempFolder& temp = TempFolder();
  if (!temp.ok()) return Fail(E_FAIL, temp.error());
  std::wstring why;
  if (run.segmented) {
    auto segments = std::make_shared<SegmentSamples>();
    hr = ComputeClusterSamples(skip, run.common.inputs[1], run.segmentedRaster.get(), run.extraRaster.get(), temp,
                               &run.used, segments.get(), &why);
    // Cancelling is tested before the result, so that a computation broken off by the user is not
    // reported as a statistics failure.
    if (IsVariantFalseProperty(tracker)) return Fail(E_ABORT, kCancelled);
    if (FAILED(hr)) return why.empty() ? Fail(hr, kCannotComputeStatistics) : Fail(hr, why);
    run.segments = segments;
  }

  // The band ranges: from statistics, else scanned; for segments those of
  // the attributes.
  std::vector<BandRange> ranges;
  // Comes after the segment samples are attached to the run, which is what this call is given to
  // work from.
  if (FAILED(hr = FeatureRanges(tracker, run, &ranges))) return hr;
  const int32_t n = static_cast<int32_t>(ranges.size());
  if (n < 1) return Fail(E_FAIL, kCannotComputeStatistics);

  // The sample raster: the scaled samples, one tile per input block; or the
  // segment samples in a column of square tiles.
  int64_t N = 0;
  int64_t sampleWidth = gw, sampleHeight = gh;
  if (run.segmented) {
    N = static_cast<int64_t>(run.segments->samples.size());
    const int64_t full = static_cast<int64_t>(blockSize) * blockSize;
    // The smallest square that surely holds all samples, up to a full block: 5000 samples give a
    // side of 71, and 71 * 71 = 5041 cells suffice. From a full block on, the height grows by
    // whole squares. No samples give height 0, raised to one row below.
    sampleWidth = N >= full ? blockSize : static_cast<int64_t>(std::sqrt(static_cast<double>(N))) + 1;
    sampleHeight = (N + sampleWidth * sampleWidth - 1) / (sampleWidth * sampleWidth) * sampleWidth;
    if (sampleHeight > kGridBoundOne) return Fail(E_FAIL, kSampleGridTooLarge);
  }
  // Every iteration reads the samples twice: in memory when they fit in a
  // quarter of what is free, else in a temporary file.
  const std::wstring samplePath = temp.MakeUniqueTempPath(L"TIC_SubResDbl_%d.tif");
  ComPtr<IRasterDataset> sampleDataset;
  const int32_t sampleRows = static_cast<int32_t>(std::max<int64_t>(1, sampleHeight));
  // Eight bytes per value and one mask bit per cell and band. A grid of 1030 by 1030 with 4 bands
  // takes about 34.5 million bytes, so some 138 million must be free. Reckoned in doubles, large
  // grids cannot overflow.
  const double sampleBytes = static_cast<double>(sampleWidth) * sampleRows * (8.0 * n + 0.125 * n);
  MEMORYSTATUSEX memory{};
  if (GetMemoryStatus(&memory) && sampleBytes <= static_cast<double>(memory.ullAvailVirtual) / 4) {
    data::RasterCreateOptions o;
    o.columns = static_cast<LONG>(sampleWidth);
    o.rows = sampleRows;
    o.bands = n;
    o.pixelType = PT_DOUBLE;
    hr = data::CreateMemoryRasterDataset("iso cluster samples", o, sampleDataset.put());
  } else {
    hr = SaveRasterByExtension(samplePath, L"TIFF", raster1, nullptr, static_cast<int32_t>(sampleWidth), sampleRows,
                               n, PT_DOUBLE, sampleDataset.put());
  }
  if (FAILED(hr)) return Fail(hr, L"Cannot create the sample raster '" + samplePath + L"'.");
  ComPtr<IRaster> samples;
  if (FAILED(hr = sampleDataset->CreateDefaultRaster(samples.put()))) return hr;
  if (run.segmented) {
    hr = WriteSegmentSamples(tracker, run.segments->samples, ranges, samples.get());
  } else {
    TrainingBlocks blocks;
    if (FAILED(hr = blocks.Open(raster1, raster2, nullptr, blockSize, &why))) return why.empty() ? hr : Fail(hr, why);
    // The ranges are indexed by plane, so data blocks with another number of bands cannot be
    // scaled.
    if (blocks.Bands() != n) return E_FAIL;
    hr = CollectBlockSamples(tracker, blocks, skip, ranges, samples.get(), &N);
  }
  if (hr == E_ABORT) return Fail(hr, kCancelled);
  if (FAILED(hr)) return Fail(hr, L"The samples cannot be written to the sample raster '" + samplePath + L"'.");
  // The engine takes the sample count as a 32-bit number, so this has to precede the cast below.
  if (N > INT32_MAX) return Fail(E_FAIL, kSampleGridTooLarge);

  // Values below their lowest useful setting are raised to it without a message. With 0.0 as the
  // first argument of std::max, a NaN distance also becomes 0.
  IsoClusterParams params;
  params.MaxNumClasses = std::max(2, LongValue(values, 1, 2));
  params.MaxNumIterations = std::max(1, LongValue(values, 4, 20));
  params.MinNumPointsPerCluster = std::max(1, LongValue(values, 5, 20));
  params.MaxNumMergesPerIteration = std::max(0, LongValue(values, 8, 5));
  params.MaxMergeDistance = std::max(0.0, DoubleValue(values, 9, 0.5));
  params.SkipFactor = skip;
  // Too many classes are refused, not lowered, so that the user learns of the limit.
  if (params.MaxNumClasses > IsoCluster::kMaxClusters)
    return Fail(E_INVALIDARG, L"At most " + std::to_wstring(IsoCluster::kMaxClusters) + L" classes can be seeded.");

  IsoCluster engine;
  if (!engine.InitCenters(params.MaxNumClasses, n, static_cast<int32_t>(N), params.MaxNumMergesPerIteration,
                          blockSize, params.MaxMergeDistance))
    return Fail(E_OUTOFMEMORY, L"No room for the cluster labels of " + std::to_wstring(N) + L" samples.");
  if (!engine.InitialPass(samples.get()))
    return Fail(E_FAIL, L"The clusters cannot be seeded: " + std::to_wstring(N) + L" samples for " +
                            std::to_wstring(params.MaxNumClasses) + L" classes (at least two samples per class).");
  // Iterations end at the maximum or once few enough samples move: with 5000 samples, when fewer
  // than 100 change cluster. The first callback lets the user cancel, the second reports progress.
  const auto outcome = engine.Iterate(
      samples.get(), params.MaxNumIterations, params.MinNumPointsPerCluster, threads, kSettled,
      [&] { return IsVariantFalseProperty(tracker); },
      [&](int32_t iteration, int32_t removed, int32_t merged, int32_t remaining) {
        // The fixed words take 42 characters and four 32-bit numbers at most 44, so the text fits.
        wchar_t text[128];
        std::swprintf(text, 128, L"Iteration %d: %d removed, %d merged, %d remaining.", iteration, removed, merged,
                      remaining);
        ReportText(quorGPMessageTypeProcess, text);
      });
  if (outcome == IsoCluster::Outcome::Cancelled) return Fail(E_ABORT, kCancelled);
  if (outcome == IsoCluster::Outcome::Failed)
    return Fail(E_FAIL, L"A sample lies near no cluster: every cluster kept fewer than " +
                            std::to_wstring(params.MinNumPointsPerCluster) + L" (min_samples_per_cluster) of the " +
                            std::to_wstring(N) + L" samples.");
  std::vector<pixmere::MlcClassStats> stats;
  if (!engine.ComputeCovariances(params.MinNumPointsPerCluster, &stats)) {
    // A classifier needs two clusters: say how few kept enough samples.
    const auto& clusters = engine.clusters();
    // Uses the same minimum as the covariances, so the warning names the clusters that were large
    // enough. With two or more of them the cause lies elsewhere and only the general error is
    // given.
    const auto kept = std::count_if(clusters.begin(), clusters.end(), [&](const auto& c) {
      return c.count >= params.MinNumPointsPerCluster;
    });
    if (kept < 2)
      ReportText(quorGPMessageTypeWarning,
                 std::to_wstring(kept) + L" of the clusters kept at least " +
                     std::to_wstring(params.MinNumPointsPerCluster) + L" of the " + std::to_wstring(N) +
                     L" samples; a smaller min_samples_per_cluster or skip_factor gives more clusters.");
    return Fail(E_FAIL, kCannotComputeStatistics);
  }
  std::wstring written;
  // The definition is written from this record, so the first input is emptied just before and does
  // not reach the writer.
  run.common.inputs[0].clear();
  hr = WriteIsoClusterDefinition(run.common, params, stats, ranges, &written, &why);
  if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);
  return S_OK;
}

}  // namespace ZuClassify
