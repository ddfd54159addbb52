#pragma once
// The classify engine for the maximum likelihood and iso cluster kinds:
// the decision rule read from a definition file and its block-by-block
// application to a raster on the raster engine's parallel core.
#include "platform/pixmere/classifier_definition.h"
#include "platform/tessel/tessel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pixmere {

// A decision rule read from a definition file: the class index (the
// position in the file's classes) of a feature vector of Bands() values.
class Classifier {
 public:
  virtual ~Classifier() = default;
  int32_t Bands() const { return bands_; }
  size_t ClassCount() const { return values_.size(); }
  int32_t ClassValue(size_t index) const { return values_[index]; }
  // -1 for a vector with a value that is not a number.
  virtual int32_t ClassIndex(const double* x) const = 0;
  // The class indices of cells vectors (cells x Bands(), cell-major); a
  // rule that predicts in batches overrides it.
  virtual void ClassIndices(const double* x, size_t cells, int32_t* out) const;

 protected:
  int32_t bands_ = 0;
  std::vector<int32_t> values_;
};

// The classifier of a definition file of any of the four kinds. E_FAIL,
// naming what is wrong, for a file whose keys do not make one (a model that
// is not a gzip stream of a forest, among others).
HRESULT CreateClassifier(const ClassifierDefinition& definition, std::unique_ptr<Classifier>* out,
                         std::wstring* error);

// Equal priors, no rejection: a cell goes to the class of the largest
// g(x) = -1/2 ln|S| - 1/2 (x - m)' S^-1 (x - m); the first class wins a tie.
// For iso cluster x is the cell scaled by the file's band ranges, as the
// trainer scaled its samples.
class MlcClassifier : public Classifier {
 public:
  // E_FAIL, naming what is wrong, for another kind of classifier or for
  // statistics that do not match the classes and bands of the file.
  static HRESULT Create(const ClassifierDefinition& definition, std::unique_ptr<MlcClassifier>* out,
                        std::wstring* error);
  int32_t ClassIndex(const double* x) const override;
  // The same decision as ClassIndex, each cell's arithmetic in the same
  // order, a class at a time over a run of cells.
  void ClassIndices(const double* x, size_t cells, int32_t* out) const override;

 private:
  std::vector<double> lnDet_, means_, inverse_;  // per class: bands, bands x bands
  std::vector<double> offset_, scale_;            // per band; empty when unscaled
};

// The pixel type and NoData a classified raster of these classes is saved
// with: unsigned 8-bit (255) when every value lies in 0..254, else signed
// 16-bit (32767) when every value lies in -32768..32766; E_FAIL otherwise.
HRESULT ClassifiedPixelType(const std::vector<ClassifierClassRecord>& classes, rstPixelType* type, double* noData,
                            std::wstring* error);

struct ClassifyBlocksOptions {
  int32_t workers = 1;      // tasks, each taking whole blocks
  int32_t blockSize = 512;  // cells on a side
  int32_t statisticsAction = 0;
  Zu::ReduceOptions reduce;
};

// Classifies the cells of the inputs' bands (all on the output's grid, in
// order, as many as the classifier has) into band 1 of output, whose type
// is ClassifiedPixelType's. A cell that is NoData in any band is NoData.
// counts gets the classified cells of each class.
HRESULT ClassifyRasterBlocks(const Classifier& classifier, const std::vector<IRaster*>& inputs, IRaster* output,
                             IRasterDataset* outputDataset, const ClassifyBlocksOptions& options,
                             std::vector<int64_t>* counts, std::wstring* error);

}  // namespace pixmere
