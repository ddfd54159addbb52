#pragma once
// Runs a program of the build as a user runs it: its own words, this
// process's environment with some variables set or replaced, and both
// output streams captured through files in a scratch folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace gpzu::test {

struct ProgramResult {
  int exit = -1;  // 128 + the signal when it was killed
  std::string out, err;
};

// The program's path as the shell finds it on PATH; empty when it is not there.
inline std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path p = std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
    start = end + 1;
  }
  return "";
}

inline std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the program with both streams going to out and err; the process
// id, or -1 when it did not start. GPZU_MODULE is never inherited, so the
// program loads the module beside it.
inline pid_t StartProgram(const std::filesystem::path& program, const std::vector<std::string>& words,
                          const std::map<std::string, std::string>& env, const std::filesystem::path& out,
                          const std::filesystem::path& err) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    const std::string name = v.substr(0, v.find('='));
    if (!env.count(name) && name != "GPZU_MODULE") vars.push_back(v);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvText{program.string()};
  argvText.insert(argvText.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit code of a started program once it ends (128 + the signal when it
// was killed).
inline int WaitProgram(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program started and not yet waited for; pid -1 when it did not start.
struct RunningProgram {
  pid_t pid = -1;
  std::filesystem::path out, err;
  std::string startError;
};

// Both streams go to files in the scratch folder.
inline RunningProgram StartProgram(const std::filesystem::path& program, const std::vector<std::string>& words,
                                   const std::map<std::string, std::string>& env,
                                   const std::filesystem::path& scratch) {
  RunningProgram p;
  p.out = scratch / "stdout", p.err = scratch / "stderr";
  p.pid = StartProgram(program, words, env, p.out, p.err);
  if (p.pid < 0) p.startError = "cannot start " + program.string();
  return p;
}

inline ProgramResult WaitProgram(const RunningProgram& p) {
  ProgramResult r;
  if (p.pid < 0) {
    r.err = p.startError;
    return r;
  }
  r.exit = WaitProgram(p.pid);
  r.out = ReadWholeFile(p.out);
  r.err = ReadWholeFile(p.err);
  return r;
}

inline ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& words,
                                const std::map<std::string, std::string>& env,
                                const std::filesystem::path& scratch) {
  return WaitProgram(StartProgram(program, words, env, scratch));
}

}  // namespace gpzu::test
