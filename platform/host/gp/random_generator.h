#pragma once
// The run's random-number generator: a seed and a generator type, taken
// from the "randomGenerator" setting ("<seed>" or "<seed> <type>"). Tools
// that draw random numbers hand it to their engine, which starts its own
// sequences from it, so one setting gives one result.
//
// Generator types: 0 the C runtime's linear congruence, 1 SplitMix64,
// 2 the 32-bit Mersenne Twister.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"

#include <cstdint>

struct IGPRandomNumberGenerator : IUnknown {
  QUOR_IID("{FF914B8D-A474-4080-9D67-BCEC8EC14F65}");
  virtual HRESULT get_Seed(uint32_t* seed) = 0;
  virtual HRESULT get_GeneratorType(int32_t* type) = 0;

 protected:
  ~IGPRandomNumberGenerator() = default;
};

namespace quor::host {

inline constexpr CLSID CLSID_GPRandomNumberGenerator = MakeGuid("{A7A581CE-F896-46E9-8F18-2693FEDE7BEA}");

// What a run uses when the setting is empty.
inline constexpr uint32_t kDefaultRandomSeed = 0;
inline constexpr int32_t kDefaultRandomType = 1;
inline constexpr int32_t kLastRandomType = 2;

// "<seed>" (the default type) or "<seed> <type>", blanks around; the seed
// 0 to 4294967295, the type 0 to 2. False (outputs untouched) otherwise.
bool ParseRandomGeneratorText(const wchar_t* text, uint32_t* seed, int32_t* type);

ComPtr<IGPRandomNumberGenerator> MakeRandomNumberGenerator(uint32_t seed, int32_t type);

}  // namespace quor::host
