#pragma once
// The lookup index over a class table: open addressing keyed by the class
// ID, linear probing with wrap-around. Sized once for the entry count, never
// resized; entries are never removed.
#include "GPZUFunctions/runtime/object_map.h"

#include <cstdint>
#include <memory>

class ClsidHash {
 public:
  // Bucket count: the power of two at or above count * max(loadFactor, 1),
  // at least 16.
  ClsidHash(uint32_t count, double loadFactor);

  // Stores the entry in the first empty bucket from Data1 & (buckets - 1)
  // on. No duplicate check. False only when every bucket is taken.
  bool Insert(const ObjectMapEntry* entry);
  // The entry whose class ID equals the sought one in all 16 bytes; null
  // when an empty bucket is reached first.
  const ObjectMapEntry* Find(REFCLSID clsid) const;

  uint32_t BucketCount() const { return bucketCount_; }
  const ObjectMapEntry* Bucket(uint32_t i) const { return buckets_[i]; }
  double LoadFactor() const { return loadFactor_; }

  static uint32_t BucketCountFor(uint32_t count, double loadFactor);

 private:
  double loadFactor_;
  std::unique_ptr<const ObjectMapEntry*[]> buckets_;
  uint32_t bucketCount_;
};
