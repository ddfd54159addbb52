/*
 * Turns byte arrays into base64url strings and back, and writes a definition as indented JSON by
 * way of a pending output. Base64UrlStrings cuts the bytes into runs and encodes each by itself;
 * Base64UrlDecode appends to its vector, so decoding the strings in order into one vector joins
 * them again. SaveDefinitionFile dumps, reserves, writes, syncs, closes and commits in that order,
 * and a failure at one step returns before the commit.
 */
#include "platform/pixmere/classifier_definition.h"

#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pixmere {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A multiple of 3, so only the last string can end in an incomplete group.
constexpr size_t kBytesPerString = kMaxStringSize / 4 * 3;  // 768

std::wstring Wide(std::string_view s) { return quor::Utf8ToWide(s).value_or(std::wstring()); }

}  // namespace

// ---- base64url

std::string Base64UrlEncode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Missing bytes of the last group count as zero and still give characters: the single byte 0xFF
  // becomes "_wAA", which decodes to FF 00 00. The true length must therefore be kept beside the
  // text.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    out.push_back(kAlphabet[b0 >> 2]);
    out.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    out.push_back(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]);
    out.push_back(kAlphabet[b2 & 63]);
  }
  return out;
}

std::vector<std::string> Base64UrlStrings(std::span<const uint8_t> bytes) {
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += kBytesPerString)
    out.push_back(Base64UrlEncode(bytes.subspan(i, std::min(kBytesPerString, bytes.size() - i))));
  return out;
}

bool Base64UrlDecode(std::string_view text, std::vector<uint8_t>* bytes) {
  if (!bytes || text.size() % 4 == 1) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // bits counts the bits in acc not yet written out; leftovers at the end are dropped, so two
  // characters (12 bits) give one byte.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// ---- files

std::wstring DefinitionFilePath(std::wstring_view path) {
  std::wstring p(path);
  if (quor::PathOfWide(p).extension() != ".qcd") p += L".qcd";
  return p;
}

HRESULT SaveDefinitionFile(const std::wstring& path, const Json& root, std::wstring* error, bool replace) {
  auto fail = [&](const std::wstring& why) {
    if (error) *error = path + L": " + why;
    return E_FAIL;
  };
  auto target = quor::WideToUtf8(path);
  if (!target || target->empty()) return fail(L"the path is not valid text");
  std::string text;
  // dump throws on invalid UTF-8. Doing it before Reserve means such a document fails before the
  // disk is touched.
  try {
    text = root.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return fail(L"a text of the definition is not valid UTF-8");
  }
  quor::data::PendingOutput pending;
  if (FAILED(pending.Reserve(*target, replace))) return fail(Wide(quor::data::LastErrorMessage()));
  // Without O_CREAT the reserved file must already exist, and O_NOFOLLOW refuses a symbolic link
  // in its place.
  const int fd = ::open(pending.Path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(L"cannot be written (" + Wide(std::strerror(errno)) + L")");
  const char* data = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Saved now because fsync and close may overwrite errno.
  const int writeErrno = ok ? 0 : errno;
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) return fail(L"cannot be written (" + Wide(std::strerror(writeErrno ? writeErrno : errno)) + L")");
  if (FAILED(pending.Commit())) return fail(Wide(quor::data::LastErrorMessage()));
  return S_OK;
}

}  // namespace pixmere
