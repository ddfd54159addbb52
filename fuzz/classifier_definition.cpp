// The classifier definition file: any bytes are read as a definition or
// refused with a message naming the file; base64url text decodes back to
// the bytes it was made from.
#include "fuzz_text.h"
#include "platform/pixmere/classifier_definition.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string dir = "/tmp/gpzu-fuzz-qcd-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    return dir + "/input.qcd";
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const std::wstring wpath = quor::FromUtf8Lossy(path);
  pixmere::ClassifierDefinition def;
  std::wstring error;
  if (FAILED(pixmere::ReadClassifierDefinition(wpath, &def, &error)))
    gpzu::fuzz::Check(error.find(L"input.qcd") != std::wstring::npos, "a refusal does not name the file", error);

  // The same bytes as a model attachment: split, joined and decoded whole.
  const std::span<const uint8_t> bytes(data, size);
  std::string joined;
  for (const std::string& part : pixmere::Base64UrlStrings(bytes)) {
    gpzu::fuzz::Check(part.size() <= 1024, "a base64url string is longer than 1024 characters");
    joined += part;
  }
  // A last group of one or two bytes is written whole: the reader keeps the
  // first "SizeOfByteArray" bytes.
  std::vector<uint8_t> back;
  gpzu::fuzz::Check(pixmere::Base64UrlDecode(joined, &back) && back.size() >= size && back.size() < size + 3 &&
                        std::equal(data, data + size, back.begin()),
                    "base64url text does not decode to its bytes");
  // Arbitrary text as base64url: refused or decoded, never past its end.
  std::vector<uint8_t> any;
  (void)pixmere::Base64UrlDecode(gpzu::fuzz::Bytes(data, size), &any);
  return 0;
}
