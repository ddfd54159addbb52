#pragma once
// The result of an operation that writes several outputs: their bands, in
// order, as one band collection (Extra: further interfaces of the result).
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/op_base.h"

#include <string>
#include <vector>

namespace quor::raster {

template <class... Extra>
class BandListOf : public ops::ComObject<IRasterBandCollection, Extra...> {
 public:
  HRESULT Add(IRasterBand* band, LONG) override {
    if (!band) return E_POINTER;
    bands_.emplace_back(band);
    return S_OK;
  }
  HRESULT Remove(LONG index) override {
    if (index < 0 || static_cast<size_t>(index) >= bands_.size()) return E_INVALIDARG;
    bands_.erase(bands_.begin() + index);
    return S_OK;
  }
  HRESULT Clear() override {
    bands_.clear();
    return S_OK;
  }
  HRESULT AppendBands(IRasterBandCollection*) override { return E_NOTIMPL; }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(bands_.size());
    return S_OK;
  }
  HRESULT BandByName(BSTR, IRasterBand** band) override {
    if (band) *band = nullptr;
    return E_NOTIMPL;
  }
  HRESULT IndexOf(IRasterBand* band, LONG* index) override {
    if (!index) return E_POINTER;
    *index = -1;
    for (size_t i = 0; i < bands_.size(); ++i)
      if (bands_[i].get() == band) *index = static_cast<LONG>(i);
    return S_OK;
  }
  HRESULT Item(LONG index, IRasterBand** band) override {
    if (!band) return E_POINTER;
    *band = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= bands_.size()) return E_INVALIDARG;
    *band = ComPtr<IRasterBand>(bands_[index]).Detach();
    return S_OK;
  }

 protected:
  std::vector<ComPtr<IRasterBand>> bands_;
};

// The outputs a run writes, removed again unless the run succeeds.
class Written {
 public:
  Written() = default;
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;
  ~Written() {
    if (!kept_)
      for (const auto& p : paths_) data::RemoveOwnOutput(p);
  }
  void Add(const std::string& path) { paths_.push_back(path); }
  void Keep() { kept_ = true; }

 private:
  std::vector<std::string> paths_;
  bool kept_ = false;
};

}  // namespace quor::raster

namespace quor::raster {

// A result of written files: each file's first band, in the order added;
// the files are removed again unless Keep is called.
class WrittenBandList final : public BandListOf<> {
 public:
  using BandListOf<>::Add;
  ~WrittenBandList() override {
    bands_.clear();
    if (!kept_)
      for (const std::string& p : paths_) data::RemoveOwnOutput(p);
    for (const std::string& p : temporaries_) data::DeleteDatasetFiles(p);
  }
  // The output written to target: a temporary goes with the list, kept or
  // not, as its readers have copied it by then.
  void Add(const OutputTarget& target) {
    Add(target.path);
    if (target.temporary) {
      paths_.pop_back();
      temporaries_.push_back(target.path);
    }
  }
  // The file at path, written already, as the next band.
  void Add(const std::string& path) {
    paths_.push_back(path);
    ComPtr<IRasterDataset> ds;
    HRESULT hr = data::OpenRasterDataset(path, false, ds.put());
    auto collection = ds.As<IRasterBandCollection>();
    ComPtr<IRasterBand> band;
    if (SUCCEEDED(hr) && collection) collection->Item(0, band.put());
    if (!band) throw OpError(E_FAIL, "The output " + path + " cannot be opened again.");
    bands_.push_back(band);
  }
  void Keep() { kept_ = true; }

 private:
  std::vector<std::string> paths_, temporaries_;
  bool kept_ = false;
};

}  // namespace quor::raster
