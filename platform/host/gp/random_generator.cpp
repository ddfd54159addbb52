/*
 * Turns the text of a random generator setting into a seed and a type, and wraps such a pair in an
 * object that tools can query. The parser and the object do not call each other: the caller passes
 * the parsed numbers to MakeRandomNumberGenerator, which does not check them again.
 */
#include "platform/host/gp/random_generator.h"

#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/host/gp/object.h"

#include <cwctype>
#include <string>
#include <vector>

namespace quor::host {

namespace {

class RandomNumberGeneratorImpl : public Object<RandomNumberGeneratorImpl, IGPRandomNumberGenerator> {
 public:
  RandomNumberGeneratorImpl() = default;
  RandomNumberGeneratorImpl(uint32_t seed, int32_t type) : seed_(seed), type_(type) {}

  HRESULT get_Seed(uint32_t* seed) override {
    if (!seed) return E_POINTER;
    *seed = seed_;
    return S_OK;
  }
  HRESULT get_GeneratorType(int32_t* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }

 private:
  uint32_t seed_ = kDefaultRandomSeed;
  int32_t type_ = kDefaultRandomType;
};

// Digits only, no sign; false past the limit.
bool ParseUnsigned(const std::wstring& word, uint64_t limit, uint64_t* out) {
  if (word.empty() || word.size() > 20) return false;
  uint64_t v = 0;
  for (wchar_t c : word) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + static_cast<uint64_t>(c - L'0');
    // Checking after each digit keeps v small enough not to overflow: with limit 4294967295,
    // "4294967296" is refused at its tenth digit.
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

const HostClassRegistrar registrar(CLSID_GPRandomNumberGenerator, &RandomNumberGeneratorImpl::Create);

}  // namespace

bool ParseRandomGeneratorText(const wchar_t* text, uint32_t* seed, int32_t* type) {
  if (!text || !seed || !type) return false;
  std::vector<std::wstring> words;
  std::wstring w;
  for (const wchar_t* p = text;; ++p) {
    // The terminating zero counts as a blank so that the last word is stored before the loop ends:
    // " 42 2" gives "42" and "2".
    if (*p == 0 || std::iswspace(static_cast<wint_t>(*p))) {
      if (!w.empty()) words.push_back(w);
      w.clear();
      if (*p == 0) break;
    } else {
      w.push_back(*p);
    }
  }
  if (words.empty() || words.size() > 2) return false;
  uint64_t s = 0, t = static_cast<uint64_t>(kDefaultRandomType);
  if (!ParseUnsigned(words[0], UINT32_MAX, &s)) return false;
  // With one word t keeps the default type 1. The outputs are written only after both numbers have
  // passed.
  if (words.size() == 2 && !ParseUnsigned(words[1], static_cast<uint64_t>(kLastRandomType), &t)) return false;
  *seed = static_cast<uint32_t>(s);
  *type = static_cast<int32_t>(t);
  return true;
}

ComPtr<IGPRandomNumberGenerator> MakeRandomNumberGenerator(uint32_t seed, int32_t type) {
  return ComPtr<IGPRandomNumberGenerator>(
      static_cast<IGPRandomNumberGenerator*>(RandomNumberGeneratorImpl::Make(seed, type).get()));
}

}  // namespace quor::host
