#pragma once
// A folder of a test's own, made with mkdtemp in the system's temporary
// folder and removed with everything in it when the fixture goes.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace gpzu::test {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(t.data())) path_ = t;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace gpzu::test
