// The registry file: any text is read as a store or refused with a reason;
// a store that was read is written back and reads again the same.
#include "fuzz_text.h"
#include "platform/win/registry.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every key and value under the key, in order, as text.
void Walk(HKEY key, int depth, std::wstring& out) {
  if (depth > 8) return;
  for (DWORD i = 0; i < 64; ++i) {
    wchar_t name[256];
    DWORD n = 256;
    BYTE data[512];
    DWORD size = sizeof data, type = 0;
    if (RegEnumValueW(key, i, name, &n, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    out += L"v " + std::wstring(name, n) + L" " + std::to_wstring(type) + L" " + std::to_wstring(size) + L"\n";
  }
  for (DWORD i = 0; i < 64; ++i) {
    wchar_t name[256];
    DWORD n = 256;
    if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out += L"k " + std::wstring(name, n) + L"\n";
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, 0, &sub) == ERROR_SUCCESS) {
      Walk(sub, depth + 1, out);
      RegCloseKey(sub);
    }
  }
}

std::wstring Store() {
  std::wstring out;
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) Walk(root, 0, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string dir = "/tmp/gpzu-fuzz-registry-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    std::string p = dir + "/registry.json";
    ::setenv("QUOR_REGISTRY", p.c_str(), 1);
    return p;
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  quor::ReloadRegistry();
  const std::wstring first = Store();
  if (!quor::RegistryLastError().empty()) return 0;  // refused, with its reason
  // A change makes the store write its file; read afresh it is the same.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Fuzz", 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) return 0;
  const DWORD one = 1;
  const LSTATUS set = RegSetValueExW(key, L"touched", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) return 0;
  const std::wstring written = Store();
  quor::ReloadRegistry();
  gpzu::fuzz::Check(Store() == written, "the written store reads back otherwise", written);
  gpzu::fuzz::Check(quor::RegistryLastError().empty(), "the written store is refused",
                    quor::FromUtf8Lossy(quor::RegistryLastError()));
  (void)first;
  return 0;
}
