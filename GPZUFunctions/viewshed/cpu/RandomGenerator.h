#pragma once
// The generator of the vertical-error trials: one per sight-line task, so a
// run with a given seed, task split and pool order is reproducible. Each
// generator type is one fixed algorithm, the same on every machine:
//   0  the C runtime's linear congruence of the original platform
//      (x = x * 214013 + 2531011, 15 bits per number);
//   1  SplitMix64 (53 bits per number); also every type not listed;
//   2  MT19937, the 32-bit Mersenne Twister (53 bits from two outputs).
// Uniform01 gives a double in [0, 1).
#include <cstdint>
#include <random>

namespace ZuGP::Sight {

class RandomGenerator {
 public:
  enum RandomGeneratorType : int32_t { kCrtLinear = 0, kSplitMix64 = 1, kMersenneTwister = 2 };

  RandomGenerator(uint32_t seed, int32_t type) { Initialize(type, seed); }

  // Restarts the sequence: the same type and seed give the same numbers.
  void Initialize(int32_t type, uint32_t seed) {
    type_ = type == kCrtLinear || type == kMersenneTwister ? type : kSplitMix64;
    state_ = seed;
    if (type_ == kMersenneTwister) twister_.seed(seed);
  }
  int32_t Type() const { return type_; }

  double Uniform01() {
    switch (type_) {
      case kCrtLinear: {
        state_ = static_cast<uint32_t>(state_ * 214013u + 2531011u);
        return static_cast<double>((state_ >> 16) & 0x7fffu) / 32768.0;
      }
      case kMersenneTwister: {
        const uint32_t a = static_cast<uint32_t>(twister_()) >> 5, b = static_cast<uint32_t>(twister_()) >> 6;
        return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
      }
      default: {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
      }
    }
  }

 private:
  int32_t type_ = kSplitMix64;
  uint64_t state_ = 0;
  std::mt19937 twister_;
};

}  // namespace ZuGP::Sight
