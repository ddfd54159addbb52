#pragma once
// What the supervised trainers share to reach their training cells: the
// classes of the training features, the class values burnt onto raster 1's
// grid block by block, the walk over the blocks that training features
// touch (raster 2 read on raster 1's grid), the count of training cells per
// class and the per-class selection sampler.
#include "GPZUFunctions/classification/shared/ClassifierDefinition.h"
#include "platform/com/ptr.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/services.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ZuClassify {

// Class value -> class index; a lookup, so that a negative or huge value
// can never index outside the table.
using ClassIndexByValue = std::unordered_map<int32_t, int32_t>;

// The field the trainers read class values from.
inline constexpr const wchar_t* kClassValueField = L"Classvalue";

struct TrainingClasses {
  ClassIndexByValue indexByValue;
  std::vector<int32_t> values;  // ascending; the class index is the position
  std::vector<ClassifierClassRecord> table;
};

namespace TrainingFeatures {
// The distinct class values of the features in ascending order, and per
// class the name and colours of its first feature. E_POINTER without
// features; E_FAIL (why says which) without a shape field (whatever its
// name) or a "Classvalue" field, or for a class value that is not a whole 32-bit number. Features
// without a class value carry no class and are passed over.
HRESULT Read(IFeatureClass* features, TrainingClasses* out, std::wstring* why);
}  // namespace TrainingFeatures

// Burns the class values of training features onto a raster's grid, one
// block at a time; cells no feature covers are invalid. Polygons take the
// cells whose centres they hold, points and lines the cells they touch.
class ClassRasterizer {
 public:
  ClassRasterizer();
  ~ClassRasterizer();
  // Reads the features' geometries and class values, in the grid's
  // reference. E_FAIL with why for features held only in memory, a missing
  // field or geometries that cannot be brought into the grid's reference.
  HRESULT Bind(IRaster* grid, IFeatureClass* features, std::wstring* why);
  // S_FALSE, the block untouched, when no feature touches the block at
  // (column, row); S_OK with the block (1 plane, signed 32-bit) filled.
  HRESULT Read(LONG column, LONG row, IPixelBlock* classBlock);
  bool Empty() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Gives raster 2 raster 1's extent, size and reference, so that its reads
// come on raster 1's grid.
HRESULT AlignToGrid(IRaster* grid, IRaster* other);

// The blocks of raster 1 (and raster 2 on its grid) that training features
// touch (every block without features), row of blocks by row of blocks from
// the top, left to right.
class TrainingBlocks {
 public:
  // (data block, class block or none without features, block origin).
  using BlockVisit = std::function<HRESULT(IPixelBlock*, IPixelBlock*, LONG, LONG)>;
  // The data block holds raster 1's bands, then raster 2's. With raster 2
  // it is of doubles, so that no value of either pixel type is lost, and a
  // cell is valid when it is valid in the first band of both.
  HRESULT Open(IRaster* raster1, IRaster* raster2, IFeatureClass* features, int32_t blockSide, std::wstring* why);
  int32_t Bands() const { return bands_; }
  // E_ABORT when the tracker stops the walk before a block.
  HRESULT ForEach(ITrackCancel* tracker, const BlockVisit& visit);
  LONG Width() const { return width_; }
  LONG Height() const { return height_; }

 private:
  quor::ComPtr<IRaster> raster1_, raster2_;
  ClassRasterizer classes_;
  quor::ComPtr<IPixelBlock> block1_, block2_, combined_;
  quor::ComPtr<IPixelBlock3> classBlock_;
  bool filtered_ = false;
  int32_t bands_ = 0;
  int32_t side_ = 1024;
  LONG width_ = 0, height_ = 0;
};

// Calls f(cell, class index, values of the planes as doubles) for every cell
// valid in both blocks. E_POINTER without blocks, E_NOTIMPL for more than
// 32 planes or an unknown pixel type, E_FAIL for a class value without
// class; a failure of f ends the walk with it.
HRESULT ForEachTrainingCell(IPixelBlock* data, IPixelBlock* classes, const ClassIndexByValue& index,
                            const std::function<HRESULT(size_t, int32_t, const double*)>& f);

// Training cells per class index, added to counts (sized to the classes).
HRESULT CountTrainingPixels(ITrackCancel* tracker, TrainingBlocks& blocks, const ClassIndexByValue& index,
                            std::vector<int32_t>* counts);

// Sequential selection sampling: each class keeps a uniform sample of at
// most its target, drawn in one pass over its counted candidates from the
// per-thread generator seeded with 1 at Init.
class RandomSampler {
 public:
  // False, nothing changed, for no counts or a class without candidates.
  // maxPerClass <= 0 keeps every candidate.
  bool Init(const std::vector<int32_t>& counts, int32_t maxPerClass, int32_t featureCount);
  // False for a vector of another length, a class index out of range, or
  // more candidates of a class than were counted.
  bool Pick(const double* values, size_t count, int32_t classIndex);
  void Clear();

  int32_t count() const { return count_; }
  int32_t featureCount() const { return featureCount_; }
  const std::vector<int32_t>& targets() const { return targets_; }
  const std::vector<std::vector<double>>& samples() const { return samples_; }
  const std::vector<int32_t>& classIndices() const { return classIndices_; }

 private:
  std::vector<std::vector<double>> samples_;
  std::vector<int32_t> classIndices_;
  int32_t count_ = 0;
  int32_t featureCount_ = 0;
  std::vector<int32_t> targets_, taken_, remaining_;
};

// Offers every training cell of the blocks to the sampler, in block order.
HRESULT CollectClassSamples(ITrackCancel* tracker, TrainingBlocks& blocks, const ClassIndexByValue& index,
                            RandomSampler* sampler);

}  // namespace ZuClassify
