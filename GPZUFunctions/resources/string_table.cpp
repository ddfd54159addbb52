// StringTable() is generated from strings.txt (string_table_data.cpp in the
// build folder); the binary resources are listed here: the viewshed's
// device program for 16- and 32-bit cell indexes, when the build has nvcc.
#include "GPZUFunctions/resources/string_table.h"

#include <array>
#include <cstddef>

namespace gpzu {

#if defined(GPZU_HAVE_DEVICE_PROGRAM)
const unsigned char* DeviceProgramData(int bits);
std::size_t DeviceProgramSize(int bits);

std::span<const quor::BinaryResource> BinaryResources() {
  static const std::array<quor::BinaryResource, 2> table = {
      quor::BinaryResource{412, 3476, DeviceProgramData(16), DeviceProgramSize(16)},
      quor::BinaryResource{412, 3478, DeviceProgramData(32), DeviceProgramSize(32)},
  };
  return table;
}
#else
std::span<const quor::BinaryResource> BinaryResources() { return {}; }
#endif

}  // namespace gpzu
