// The perimeter test kernels' tag updates from many work items at once,
// against the CPU pass's own rule applied one update after another: the
// same block whatever the order, for the visibility slot's 64-bit swap and
// for the above-ground-level side words.
#include "GPZUFunctions/viewshed/gpu/PerimeterDeviceTags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using ZuGP::TagBlock;
using ZuGP::TagSide;

struct Update {
  uint32_t slot;
  TagSide side;
  uint16_t key;
  float value;
};

// Few distinct keys and values, so that ties on the distance and on the
// value are common.
std::vector<Update> Updates(uint32_t slots, size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<Update> u(n);
  for (Update& x : u) {
    x.slot = g() % slots;
    x.side = g() % 2 ? TagSide::Right : TagSide::Left;
    x.key = static_cast<uint16_t>(1 + g() % 6);
    x.value = static_cast<float>(static_cast<int>(g() % 9) - 4) * 0.125f;
  }
  return u;
}

bool SameBlock(const TagBlock& a, const TagBlock& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sequential CPU updates in two orders agree with each other (the rule is
// a total order) and with the atomic update from eight threads.
TEST(PerimeterDeviceTags, VisibilitySwapsGiveTheCpuRulesBlock) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<Update> u = Updates(ZuGP::kVisibilitySlots, 4000, seed);
    TagBlock forward{}, backward{}, parallel{};
    for (const Update& x : u) ZuGP::PutVisibilitySide(forward, x.slot, x.side, x.key, x.value);
    for (auto it = u.rbegin(); it != u.rend(); ++it) ZuGP::PutVisibilitySide(backward, it->slot, it->side, it->key, it->value);
    ASSERT_TRUE(SameBlock(forward, backward));
    alignas(8) TagBlock shared{};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (size_t i = t; i < u.size(); i += 8)
          ZuGP::PutVisibilitySideShared(shared, u[i].slot, u[i].side, u[i].key, u[i].value);
      });
    for (auto& t : threads) t.join();
    parallel = shared;
    EXPECT_TRUE(SameBlock(forward, parallel)) << "seed " << seed;
  }
}

TEST(PerimeterDeviceTags, AglSideWordsGiveTheCpuRulesBlock) {
  for (uint32_t seed : {4u, 5u}) {
    const std::vector<Update> u = Updates(ZuGP::kAglSlots, 4000, seed);
    TagBlock want{};
    for (const Update& x : u) ZuGP::PutAglSide(want, x.slot, x.side, x.key, x.value);
    std::vector<uint64_t> words(ZuDevice::kAglSideWords, ZuDevice::kNoSide);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (size_t i = t; i < u.size(); i += 8)
          ZuDevice::AtomicMin64(&words[2 * u[i].slot + static_cast<uint32_t>(u[i].side)],
                                ZuDevice::AglSideWord(u[i].key, u[i].value));
      });
    for (auto& t : threads) t.join();
    // What the host puts back into the block.
    TagBlock got{};
    for (uint32_t k = 0; k < ZuGP::kAglSlots; ++k)
      for (uint32_t s = 0; s < 2; ++s) {
        if (words[2 * k + s] == ZuDevice::kNoSide) continue;
        uint16_t key;
        float nadir;
        ZuDevice::AglSideOf(words[2 * k + s], &key, &nadir);
        ZuGP::PutAglSide(got, k, s ? TagSide::Right : TagSide::Left, key, nadir);
      }
    EXPECT_TRUE(SameBlock(want, got)) << "seed " << seed;
  }
}

// The side word's order is the rule's: nearer first, then the larger
// angle, over signs, zeros and large values; and it reads back exactly.
TEST(PerimeterDeviceTags, AglSideWordOrderIsNearestThenLargestAngle) {
  const float values[] = {-3.0f, -1e-30f, 0.0f, 1e-30f, 0.25f, 1.5f, 3.0e38f};
  const uint16_t keys[] = {1, 2, 700, 65535};
  for (uint16_t k1 : keys)
    for (float v1 : values)
      for (uint16_t k2 : keys)
        for (float v2 : values) {
          const bool takes = ZuGP::SideTakes(k1, v1, k2, v2, true);
          EXPECT_EQ(ZuDevice::AglSideWord(k2, v2) < ZuDevice::AglSideWord(k1, v1), takes)
              << k1 << " " << v1 << " / " << k2 << " " << v2;
        }
  for (uint16_t k : keys)
    for (float v : values) {
      uint16_t key;
      float back;
      ZuDevice::AglSideOf(ZuDevice::AglSideWord(k, v), &key, &back);
      EXPECT_EQ(key, k);
      EXPECT_EQ(back, v);
    }
  EXPECT_GT(ZuDevice::kNoSide, ZuDevice::AglSideWord(65535, -3.0e38f));
}

}  // namespace
