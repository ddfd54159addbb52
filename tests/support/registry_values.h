#pragma once
// Sets a DWORD setting under HKEY_CURRENT_USER\Software\QUOR of the
// registry the process uses ($QUOR_REGISTRY), as a user's setting would be.
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace gpzu::test {

inline void SetQuorSetting(const wchar_t* name, uint32_t value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace gpzu::test
