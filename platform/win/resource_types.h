#pragma once
// What a module hands the platform's resource loader at load time: its
// string table entries and its typed binary resources.
#include <cstddef>
#include <cstdint>

namespace quor {

struct StringResource {
  uint32_t id;
  const wchar_t* text;
};

struct BinaryResource {
  uint32_t type;  // e.g. 412 for GPU programs
  uint32_t id;
  const void* data;
  size_t size;
};

}  // namespace quor
