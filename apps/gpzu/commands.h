#pragma once
// The gpzu commands. Each lives in its own file; main() only dispatches.
#include <string>
#include <vector>

namespace gpzu {

using Args = std::vector<std::string>;  // the words after the command name

int CmdList(const Args& args);
int CmdDescribe(const Args& args);
int CmdRun(const Args& args);
int CmdDemo(const Args& args);
int CmdRegister(const Args& args);
int CmdUnregister(const Args& args);
int CmdWorker(const Args& args);
int CmdSettings(const Args& args);
int CmdSetting(const Args& args);

// Exit codes shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitToolFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace gpzu
