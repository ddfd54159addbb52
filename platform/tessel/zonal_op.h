#pragma once
// The zonal operator classes of the engine library.
#include <cstdint>
#include <string>

namespace Zu {

// Registers the zonal and zonal histogram operators by class ID (done once,
// also when the library loads); a tool calls it to keep the library linked.
bool RegisterZonalOpClasses();

// The statistics bit field of a table keyword (ALL, MIN_MAX, MEAN_STD,
// MIN_MAX_MEAN or one statistic, any case); 0 for an unknown keyword.
uint32_t TableStatisticBits(const std::string& keyword, bool integerValues);

}  // namespace Zu
