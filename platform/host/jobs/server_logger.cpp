/*
 * Appends tab-separated lines to the configured log file. The settings are read once, in the
 * constructor, while the file is opened and closed again for each line.
 */
#include "platform/host/jobs/server_logger.h"

#include "platform/com/text.h"
#include "platform/host/jobs/jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <cstdlib>

namespace quor::jobs {

ServerLogger::ServerLogger() : path_(JobSetting("GPZU_SERVER_LOG", L"ServerLog")) {
  const std::string level = JobSetting("GPZU_SERVER_LOG_LEVEL", L"ServerLogLevel");
  // Text that does not begin with a number counts as 0, which shuts out the levels above 0.
  if (!level.empty()) level_ = std::atoi(level.c_str());
}

void ServerLogger::LogMessage(int32_t level, const std::string& source, int32_t code, const std::wstring& text) const {
  if (!WillLog(level)) return;
  char when[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(when) + "\t" + std::to_string(level) + "\t" + source + "\t" + std::to_string(code) +
                     "\t" + ToUtf8Lossy(text) + "\n";
  // One write per line with O_APPEND: lines of parallel runs never mix.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A log that cannot be opened loses the line without telling the caller.
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace quor::jobs
