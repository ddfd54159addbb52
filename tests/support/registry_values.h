#pragma once
// Sets a DWORD setting under HKEY_CURRENT_USER\Software\QUOR of the
// registry the process uses ($QUOR_REGISTRY), as a user's setting would be.
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

// The same for a text (REG_SZ) setting.
inline void SetQuorSetting(const wchar_t* name, const std::wstring& text) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace gpzu::test
