#pragma once
// What the benchmark programs share: the folder their inputs live in (the
// folder an environment variable names, kept between runs, or a fresh
// temporary one removed at the end) and a peer program run without a shell.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace gpzu::bench {

class BenchFolder {
 public:
  explicit BenchFolder(const char* variable, const std::string& prefix) {
    if (const char* d = std::getenv(variable)) {
      dir_ = d;
      std::filesystem::create_directories(dir_);
    } else {
      std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
      if (!mkdtemp(t.data())) std::abort();
      dir_ = t;
      owned_ = true;
    }
  }
  ~BenchFolder() {
    std::error_code ec;
    if (owned_) std::filesystem::remove_all(dir_, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
  bool owned_ = false;
};

// Runs a program found on the PATH; false when it cannot start or fails.
inline bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace gpzu::bench
