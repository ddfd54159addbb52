/*
 * Maps the low bits of a class ID to a bucket in a power-of-two table and probes onward from
 * there. Insert and Find walk the same sequence, so an empty bucket ends a search: a stored match
 * would have been met earlier.
 */
#include "GPZUFunctions/runtime/clsid_hash.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr uint32_t kMinBuckets = 16;
}

uint32_t ClsidHash::BucketCountFor(uint32_t count, double loadFactor) {
  double load = std::max(loadFactor, 1.0);
  auto x = static_cast<uint32_t>(static_cast<double>(count) * load);
  if (x < 2) return kMinBuckets;  // ln of 0 or 1 gives no useful exponent
  if (x > (1u << 31)) return 1u << 31;  // the next power of two would not fit 32 bits
  // 20 rows at load 1.5 give x = 30, an exponent of 5 and 32 buckets; the 0.5 keeps a slightly low
  // pow result from truncating.
  auto buckets = static_cast<uint32_t>(std::pow(2.0, std::ceil(std::log(x) / std::log(2.0))) + 0.5);
  return std::max(buckets, kMinBuckets);
}

ClsidHash::ClsidHash(uint32_t count, double loadFactor)
    : loadFactor_(std::max(loadFactor, 1.0)), bucketCount_(BucketCountFor(count, loadFactor)) {
  buckets_ = std::make_unique<const ObjectMapEntry*[]>(bucketCount_);
  std::fill_n(buckets_.get(), bucketCount_, nullptr);
}

// When two rows share a class ID, Find returns the one inserted first.
bool ClsidHash::Insert(const ObjectMapEntry* entry) {
  uint32_t start = entry->pclsid->Data1 & (bucketCount_ - 1);
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    uint32_t b = (start + i) & (bucketCount_ - 1);
    if (!buckets_[b]) {
      buckets_[b] = entry;
      return true;
    }
  }
  return false;
}

const ObjectMapEntry* ClsidHash::Find(REFCLSID clsid) const {
  uint32_t start = clsid.Data1 & (bucketCount_ - 1);
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    const ObjectMapEntry* e = buckets_[(start + i) & (bucketCount_ - 1)];
    if (!e) return nullptr;
    if (*e->pclsid == clsid) return e;
  }
  return nullptr;
}
