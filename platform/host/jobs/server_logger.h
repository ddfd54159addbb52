#pragma once
// ServerLogger: the server's log of long runs. Lines go to the file named
// by GPZU_SERVER_LOG (or the registry value "ServerLog" under
// Software\QUOR), appended one per call as
//   TIME<TAB>LEVEL<TAB>SOURCE<TAB>CODE<TAB>TEXT
// and only for levels up to GPZU_SERVER_LOG_LEVEL ("ServerLogLevel",
// default 3). No file set: nothing is logged.
#include <cstdint>
#include <string>

namespace quor::jobs {

class ServerLogger {
 public:
  ServerLogger();
  bool WillLog(int32_t level) const { return !path_.empty() && level <= level_; }
  void LogMessage(int32_t level, const std::string& source, int32_t code, const std::wstring& text) const;

 private:
  std::string path_;
  int32_t level_ = 3;
};

}  // namespace quor::jobs
