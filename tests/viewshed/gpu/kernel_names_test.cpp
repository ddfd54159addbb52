// Every kernel name of the program resolves, in the emulator's copy of
// both widths and in both fat binaries the module carries (the ELF symbol
// table of the device image, and the PTX entries); a missing name throws.
#include "gpu_fixture.h"

#include "GPZUFunctions/resources/string_table.h"

#include <set>
#include <string>

namespace {

TEST(KernelNames, EveryKernelResolvesInTheEmulatorOfBothWidths) {
  ZuGP::RegisterViewshedEmulator();
  // A small arena is enough, as the kernels are only looked up and not launched.
  auto context = Zu::GPU::CreateEmulatorContext(1u << 20);
  for (uint32_t id : {ZuGP::kGpuProgram16, ZuGP::kGpuProgram32}) {
    auto program = context->CreateProgram(nullptr, id, ZuGP::kGpuProgramResourceType, 0);
    for (const auto& k : ZuGP::kViewshedKernels) EXPECT_NO_THROW(program->Kernel(k.name)) << k.name;
    // The name has a real task's prefix, so a lookup that matched only the beginning would be
    // caught.
    EXPECT_THROW(program->Kernel("clConstructSightLinesTask_NoSuchStep"), Zu::GPU::GpuException);
  }
  EXPECT_THROW(context->CreateProgram(nullptr, 1234, ZuGP::kGpuProgramResourceType, 0), Zu::GPU::GpuException);
}

// The names of the global functions of every ELF image in the blob.
[[maybe_unused]] std::set<std::string> ElfFunctions(const unsigned char* data, size_t size) {
  std::set<std::string> names;
  // The readers return 0 for a field past the end, so a truncated header fails the later tests
  // instead of being read out of bounds.
  auto u16 = [&](size_t o) { return o + 2 <= size ? uint32_t(data[o] | data[o + 1] << 8) : 0u; };
  auto u32 = [&](size_t o) { uint32_t v = 0; if (o + 4 <= size) std::memcpy(&v, data + o, 4); return v; };
  auto u64 = [&](size_t o) { uint64_t v = 0; if (o + 8 <= size) std::memcpy(&v, data + o, 8); return v; };
  for (size_t e = 0; e + 64 <= size; ++e) {
    // The literal is split because E is a hex digit and would otherwise join the escape. The fifth
    // byte, 2, marks a 64-bit ELF.
    if (std::memcmp(data + e, "\x7f" "ELF\x02", 5) != 0) continue;
    const uint64_t shoff = u64(e + 0x28);
    const uint32_t shentsize = u16(e + 0x3A), shnum = u16(e + 0x3C);
    // The walk below steps in 64-byte section headers; this also drops chance matches of the magic
    // bytes.
    if (shentsize != 64 || shoff == 0) continue;
    for (uint32_t s = 0; s < shnum; ++s) {
      // Offsets in an ELF count from the start of its image, so e is added to each.
      const size_t sh = e + shoff + size_t{s} * 64;
      if (sh + 64 > size || u32(sh + 4) != 2) continue;  // SHT_SYMTAB
      const size_t symOff = e + u64(sh + 24), symSize = u64(sh + 32);
      // The field at 40 is the section's link, which for a symbol table is the index of its string
      // table.
      const size_t str = e + shoff + size_t{u32(sh + 40)} * 64;
      if (str + 64 > size) continue;
      const size_t strOff = e + u64(str + 24), strSize = u64(str + 32);
      for (size_t y = 0; y + 24 <= symSize && symOff + y + 24 <= size; y += 24) {
        const uint8_t info = data[symOff + y + 4];
        const uint32_t nameAt = u32(symOff + y);
        // Keeps global functions: an info byte of 0x12 has type 2 in its low half and binding 1 in
        // its high half.
        if ((info & 0xF) != 2 || (info >> 4) != 1 || nameAt >= strSize || strOff + nameAt >= size) continue;
        const char* n = reinterpret_cast<const char*>(data + strOff + nameAt);
        // strnlen stops at the end of the blob if a name has no terminator.
        names.insert(std::string(n, strnlen(n, size - strOff - nameAt)));
      }
    }
  }
  return names;
}

TEST(KernelNames, EveryKernelIsInBothFatBinaries) {
#if !defined(GPZU_HAVE_DEVICE_PROGRAM)
  GTEST_SKIP() << "the build has no device compiler: no device program to read";
#else
  const auto resources = gpzu::BinaryResources();
  for (uint32_t id : {ZuGP::kGpuProgram16, ZuGP::kGpuProgram32}) {
    const quor::BinaryResource* r = nullptr;
    for (const auto& b : resources)
      if (b.type == ZuGP::kGpuProgramResourceType && b.id == id) r = &b;
    ASSERT_NE(r, nullptr) << id;
    const auto* data = static_cast<const unsigned char*>(r->data);
    const std::set<std::string> elf = ElfFunctions(data, r->size);
    // The size is passed explicitly because the binary contains zero bytes that would end a C
    // string early.
    const std::string text(reinterpret_cast<const char*>(data), r->size);
    // Equal counts, together with the lookups below, mean the image has no kernel that the table
    // lacks.
    EXPECT_EQ(elf.size(), ZuGP::kViewshedKernelCount) << id;
    for (const auto& k : ZuGP::kViewshedKernels) {
      EXPECT_TRUE(elf.count(k.name)) << k.name << " in the device image of " << id;
      // The opening bracket ends the name, so one ending in Reverse is not found inside one ending
      // in ReverseVU. The search needs the PTX to be stored as plain text.
      EXPECT_NE(text.find(std::string(".entry ") + k.name + "("), std::string::npos) << k.name << " in the PTX of " << id;
    }
  }
#endif
}

}  // namespace
