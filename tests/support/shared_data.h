#pragma once
// The shared sample data stay untouched: a test that may make the data
// library write beside a dataset (statistics, pyramids) reads a copy in a
// folder of its own, removed when the program ends.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace gpzu::test {

inline const std::filesystem::path& SharedDataCopyFolder() {
  static std::filesystem::path folder;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "gpzu-data-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder = pattern;
    std::atexit([] {
      std::error_code ec;
      if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    });
  });
  return folder;
}

// The path of a private copy of a file of the shared data folder.
inline std::string CopyOfSharedData(const std::string& name) {
  const std::filesystem::path to = SharedDataCopyFolder() / name;
  std::error_code ec;
  if (!std::filesystem::exists(to))
    std::filesystem::copy_file(std::filesystem::path(GPZU_SHARED_DATA_DIR) / name, to, ec);
  return to.string();
}

}  // namespace gpzu::test
