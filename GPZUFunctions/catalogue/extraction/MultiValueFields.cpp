#include "GPZUFunctions/catalogue/extraction/MultiValueFields.h"

#include "platform/com/text.h"

#include <cwctype>

namespace GPZUExtraction {

quorFieldType PixelTypeToFieldType(rstPixelType type) {
  switch (type) {
    case PT_U1: case PT_U2: case PT_U4: case PT_CHAR: return quorFieldTypeSmallInteger;
    case PT_UCHAR: case PT_USHORT: case PT_SHORT: case PT_ULONG: case PT_LONG: return quorFieldTypeInteger;
    case PT_FLOAT: return quorFieldTypeSingle;
    default: return quorFieldTypeDouble;
  }
}

namespace {

size_t Utf8Bytes(wchar_t c) {
  const uint32_t u = static_cast<uint32_t>(c);
  return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

}  // namespace

std::wstring CutToBytes(const std::wstring& name, size_t maxBytes) {
  size_t bytes = 0, n = 0;
  for (; n < name.size() && bytes + Utf8Bytes(name[n]) <= maxBytes; ++n) bytes += Utf8Bytes(name[n]);
  return name.substr(0, n);
}

std::wstring BaseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) file.resize(dot);
  return file;
}

std::vector<OutputField> MakeOutputFieldNames(const std::vector<RasterRow>& rows, bool shapefile) {
  std::vector<OutputField> out;
  for (size_t r = 0; r < rows.size(); ++r) {
    const RasterRow& row = rows[r];
    const quorFieldType type = PixelTypeToFieldType(row.pixelType);
    const bool given = !row.field.empty();
    const std::wstring name = given ? row.field : BaseName(row.raster);
    auto add = [&](int32_t band, std::wstring n) {
      if (!given && shapefile) n = CutToBytes(n, 10);
      out.push_back({r, band, std::move(n), type});
    };
    if (row.bandCount > 1) {
      for (int32_t b = 0; b < row.bandCount; ++b) add(b, L"b" + std::to_wstring(b + 1) + L"_" + name);
    } else {
      add(0, name);
    }
  }
  return out;
}

void CheckFieldNames(std::vector<OutputField>& fields, const std::vector<std::wstring>& existing, bool shapefile) {
  std::vector<std::wstring> taken = existing;
  auto isTaken = [&](const std::wstring& n) {
    for (const auto& t : taken)
      if (SameNoCase(t, n)) return true;
    return false;
  };
  for (OutputField& f : fields) {
    std::wstring n = f.name;
    if (shapefile) {
      for (wchar_t& c : n)
        if (!(std::iswalnum(c) && c < 0x80) && c != L'_') c = L'_';
      if (n.empty() || !std::iswalpha(n[0])) n = L"F" + n;
      n = CutToBytes(n, 10);
    }
    if (n.empty()) n = L"F";
    const std::wstring stem = n;
    for (int k = 1; isTaken(n); ++k) {
      const std::wstring tail = L"_" + std::to_wstring(k);
      n = (shapefile ? CutToBytes(stem, 10 - tail.size()) : stem) + tail;
    }
    f.name = n;
    taken.push_back(n);
  }
}

}  // namespace GPZUExtraction
