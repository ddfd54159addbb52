#pragma once
// Wide file names through std::filesystem. A path made from a wstring
// converts with the C locale's codecvt and throws on any letter outside
// ASCII ("é.qcd"), so names go through UTF-8 both ways instead.
#include "platform/com/text.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quor {

inline std::filesystem::path PathOfWide(std::wstring_view wide) { return std::filesystem::path(ToUtf8Lossy(wide)); }
inline std::wstring WideOfPath(const std::filesystem::path& path) { return FromUtf8Lossy(path.native()); }

}  // namespace quor
