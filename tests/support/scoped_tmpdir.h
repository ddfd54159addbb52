#pragma once
// Points the temporary folder of a run (TMPDIR) at a folder of the test
// while in scope, so that what a run makes there can be checked.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace gpzu::test {

class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (had_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace gpzu::test
