/*
 * Checks a random generator that must repeat a known sequence for a given seed and keep separate
 * state in each thread, and debug output whose destination comes from GPZU_DEBUG_LOG. The debug
 * tests change the environment of the whole process, so their fixture saves the variable and puts
 * it back.
 */
#include "platform/win/crt_rand.h"
#include "platform/win/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(CrtRand, MatchesTheOriginalRuntimeSequence) {
  quor::crt_srand(1);
  const int seed1[] = {41, 18467, 6334, 26500, 19169};
  for (int v : seed1) EXPECT_EQ(quor::crt_rand(), v);
  // Re-seeding restarts the sequence; the range stays within 0..0x7fff.
  quor::crt_srand(1);
  EXPECT_EQ(quor::crt_rand(), 41);
  quor::crt_srand(0xFFFFFFFFu);
  for (int i = 0; i < 1000; ++i) {
    int v = quor::crt_rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, quor::CRT_RAND_MAX);
  }
}

TEST(CrtRand, EachThreadHasItsOwnStateStartingAtSeedOne) {
  quor::crt_srand(12345);
  int main_first = quor::crt_rand();
  std::vector<int> other;
  // Joined at once, so the vector is read only after the thread has finished and needs no lock.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) other.push_back(quor::crt_rand());  // unseeded: seed 1
  }).join();
  EXPECT_EQ(other, (std::vector<int>{41, 18467, 6334}));
  // The other thread did not advance this one's generator.
  quor::crt_srand(12345);
  EXPECT_EQ(quor::crt_rand(), main_first);
}

class DebugOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("GPZU_DEBUG_LOG")) saved_ = v;
    // The process ID keeps test processes running side by side out of each other's log.
    log_ = std::string(GPZU_BINARY_DIR) + "/test-registry/debug-" + std::to_string(getpid()) + ".log";
    std::filesystem::create_directories(std::filesystem::path(log_).parent_path());
    std::filesystem::remove(log_);
  }
  void TearDown() override {
    // The optional tells a variable that was unset from one set to empty text, so each is restored
    // as it was.
    if (saved_)
      setenv("GPZU_DEBUG_LOG", saved_->c_str(), 1);
    else
      unsetenv("GPZU_DEBUG_LOG");
    std::filesystem::remove(log_);
  }
  std::string Log() {
    std::ifstream f(log_);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::optional<std::string> saved_;
  std::string log_;
};

TEST_F(DebugOutput, GoesWhereTheVariableSays) {
  setenv("GPZU_DEBUG_LOG", log_.c_str(), 1);
  OutputDebugStringA("pool started\n");
  OutputDebugStringW(L"caf\u00e9 \u6f22\n");
  // The second call appends to the first, and wide text arrives as UTF-8: U+00E9 becomes C3 A9.
  EXPECT_EQ(Log(), "pool started\ncaf\xC3\xA9 \xE6\xBC\xA2\n");

  for (const char* to_stderr : {"1", "stderr"}) {
    setenv("GPZU_DEBUG_LOG", to_stderr, 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
  }
  unsetenv("GPZU_DEBUG_LOG");
  testing::internal::CaptureStderr();
  OutputDebugStringA("dropped\n");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The file is unchanged, so neither the stderr output nor the dropped text reached it.
  EXPECT_EQ(Log(), "pool started\ncaf\xC3\xA9 \xE6\xBC\xA2\n");
}

}  // namespace
