// Neighbourhood texts and kernel files. The first line is the text; the
// rest is the kernel file an IRREGULAR or WEIGHT text names (the text's
// path is replaced by that file's, which holds blanks, so no input reads a
// file of its own choosing). A refused text says why; a parsed one lies in
// its kind's domain, its cells lie in their box, and the host's value of
// the text answers the same kind.
#include "fuzz_text.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/neighborhood/neighborhood.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using quor::raster::Neighborhood;
using quor::raster::NeighborhoodKind;
using quor::raster::OpError;

std::string g_kernelDir;

// The file and its folder go when the run ends.
void RemoveKernelFile() {
  std::remove((g_kernelDir + "/kernel file.txt").c_str());
  rmdir(g_kernelDir.c_str());
}

const std::string& KernelPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    g_kernelDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/gpzu fuzz kernel.XXXXXX";
    if (!mkdtemp(g_kernelDir.data())) std::abort();
    std::atexit(RemoveKernelFile);
    return g_kernelDir + "/kernel file.txt";
  }();
  return path;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Refusal(const OpError& e) { return std::string(e.what()).rfind("The neighborhood ", 0) == 0; }

// Cells the kernel's box would hold, roughly: kernels beyond a few
// thousand cells are not built, to keep a run fast.
double BoxCells(const Neighborhood& n, double sx, double sy) {
  if (!n.mapUnits) sx = sy = 1;
  switch (n.kind) {
    case NeighborhoodKind::Rectangle: return (n.width / sx + 1) * (n.height / sy + 1);
    case NeighborhoodKind::Irregular:
    case NeighborhoodKind::Weight: return static_cast<double>(n.kernelCols) * n.kernelRows;
    default: return (2 * n.radius / sx + 3) * (2 * n.radius / sy + 3);
  }
}

void CheckDomain(const Neighborhood& n, const std::wstring& text) {
  using gpzu::fuzz::Check;
  switch (n.kind) {
    case NeighborhoodKind::Rectangle:
      Check(n.width > 0 && n.height > 0 && std::isfinite(n.width) && std::isfinite(n.height),
            "a rectangle outside its domain", text);
      break;
    case NeighborhoodKind::Circle:
    case NeighborhoodKind::Wedge:
      Check(n.radius >= 0 && std::isfinite(n.radius), "a radius outside its domain", text);
      Check(std::isfinite(n.startAngle) && std::isfinite(n.endAngle), "an angle that is no number", text);
      break;
    case NeighborhoodKind::Annulus:
      Check(n.innerRadius >= 0 && n.radius > n.innerRadius && std::isfinite(n.radius), "an annulus outside its domain",
            text);
      break;
    case NeighborhoodKind::Irregular:
    case NeighborhoodKind::Weight:
      Check(n.kernelCols >= 1 && n.kernelRows >= 1 &&
                static_cast<size_t>(n.kernelCols) * static_cast<size_t>(n.kernelRows) == n.kernel.size(),
            "a kernel whose values do not fill its width and height", text);
      for (double v : n.kernel) Check(std::isfinite(v), "a kernel value that is no number", text);
      break;
    default:
      gpzu::fuzz::Fail("a neighborhood of no kind", text);
  }
}

void CheckKernel(const Neighborhood& n, double sx, double sy, const std::wstring& text) {
  using gpzu::fuzz::Check;
  if (BoxCells(n, sx, sy) > 20000) return;
  quor::raster::Kernel k;
  try {
    k = quor::raster::BuildKernel(n, sx, sy);
  } catch (const OpError& e) {
    Check(Refusal(e), "a kernel refused without the neighborhood's reason", quor::FromUtf8Lossy(e.what()));
    return;
  }
  Check(k.Size() > 0 && k.dx.size() == k.dy.size() && k.dx.size() == k.weight.size(), "a kernel of uneven lists",
        text);
  Check(k.Size() <= static_cast<size_t>(k.cols) * static_cast<size_t>(k.rows), "a kernel with more cells than its box",
        text);
  for (size_t i = 0; i < k.Size(); ++i) {
    Check(k.dx[i] >= -k.left && k.dx[i] <= k.cols - 1 - k.left && k.dy[i] >= -k.top && k.dy[i] <= k.rows - 1 - k.top,
          "a kernel cell outside its box", text);
    Check(k.weighted ? (k.weight[i] != 0 && std::isfinite(k.weight[i])) : k.weight[i] == 1.0,
          "a kernel weight outside its domain", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = quor::raster::RegisterNeighborhoodValueType();
  static const auto type = [] {
    quor::ComPtr<IGPDataType> t;
    quor::host::CreateByClass(quor::host::CLSID_GPSANeighborhoodType, &t);
    return t;
  }();
  (void)registered;
  const std::string_view input = gpzu::fuzz::Bytes(data, size);
  const size_t eol = input.find('\n');
  std::string text(input.substr(0, eol));
  const std::string_view file = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  const size_t word = text.find_first_not_of(" \t\r\n\v\f");
  if (word != std::string::npos) {
    const std::string first = text.substr(word, text.find_first_of(" \t\r\n\v\f", word) - word);
    const std::string kind = Upper(first);
    if (kind == "IRREGULAR" || kind == "WEIGHT") {
      FILE* f = std::fopen(KernelPath().c_str(), "wb");
      if (!f) std::abort();
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
      text = first + " " + KernelPath();
    }
  }
  const std::wstring wide = quor::FromUtf8Lossy(text);
  Neighborhood n;
  try {
    n = Neighborhood::Parse(text);
  } catch (const OpError& e) {
    gpzu::fuzz::Check(Refusal(e), "a refused neighborhood without its reason", quor::FromUtf8Lossy(e.what()));
    return 0;
  }
  CheckDomain(n, wide);
  CheckKernel(n, 1.0, 1.0, wide);
  CheckKernel(n, 0.5, 2.0, wide);
  // The host's value of the text answers the kind parsed.
  if (type && text.find('\0') == std::string::npos && quor::WideToUtf8(wide)) {
    auto value = quor::host::MakeValue(type.get(), wide.c_str());
    auto nv = quor::host::As<IGPNeighborhoodValue>(value.get());
    gpzu::fuzz::Check(nv != nullptr, "a parsed neighborhood the host's value refuses", wide);
    int32_t kind = 0;
    nv->get_Kind(&kind);
    gpzu::fuzz::Check(kind == static_cast<int32_t>(n.kind), "the host's value answers another kind", wide);
  }
  return 0;
}
