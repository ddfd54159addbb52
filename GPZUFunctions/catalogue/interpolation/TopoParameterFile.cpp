/*
 * Turns the settings of a topo run into the record that FormatTopoParameters prints and writes
 * that text to the path the user named. WriteTopoParameterFile builds the whole text through
 * TopoParametersOf before it opens the file, so settings that cannot be converted leave a file
 * already at that path as it was. Failures come back as a text in why; warning is used for the z
 * limits alone and does not fail the call.
 */
#include "GPZUFunctions/catalogue/interpolation/TopoParameterFile.h"

#include "GPZUFunctions/framework/WideToMultiByte.h"
#include "platform/com/text.h"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace GPZUFunc {

namespace {

// WideToMultiByte gives a null pointer for text it cannot convert; out then stays untouched, and
// what names the item in the message.
bool Narrow(const std::wstring& wide, std::string* out, const char* what, std::string* why) {
  WideToMultiByte text(wide.c_str());
  const char* n = text.c_str();
  if (!n) {
    *why = std::string("The ") + what + " cannot be written as text of the parameter file.";
    return false;
  }
  *out = n;
  return true;
}

}  // namespace

bool TopoParametersOf(const TopoRunSettings& s, quor::raster::TopoParameters* out, std::string* why,
                      std::string* warning) {
  // Built in a local and moved to out at the end, so a failed conversion leaves out unchanged.
  quor::raster::TopoParameters p;
  for (const TopoFeatureRow& row : s.rows) {
    quor::raster::TopoInput in;
    if (!Narrow(row.type, &in.type, "feature type", why) || !Narrow(row.dataset, &in.dataset, "dataset", why) ||
        !Narrow(row.field, &in.field, "field", why))
      return false;
    // Only bytes from a to z change, by the ASCII distance of 32: "Contour" becomes "CONTOUR".
    for (char& c : in.type)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    p.inputs.push_back(std::move(in));
  }
  p.enforcement = s.enforcement;
  p.contour = s.contour;
  p.iterations = s.iterations;
  p.roughnessPenalty = s.roughnessPenalty;
  p.profilePenalty = s.profilePenalty;
  p.discreteErrorFactor = s.discreteErrorFactor;
  p.verticalStandardError = s.verticalStandardError;
  p.tolerance1 = s.tolerance1;
  p.tolerance2 = s.tolerance2;
  // The extreme doubles stand for a limit that was not given.
  if (s.minimumZ != DBL_MAX) p.minimumZ = s.minimumZ;
  if (s.maximumZ != -DBL_MAX) p.maximumZ = s.maximumZ;
  // Equal limits count as no range: 5 and 5 are both dropped. One limit alone is kept.
  if (p.minimumZ && p.maximumZ && !(*p.maximumZ > *p.minimumZ)) {
    if (warning)
      *warning = "The smallest z value " + quor::raster::FormatFixed11(*p.minimumZ) +
                 " is not below the largest z value " + quor::raster::FormatFixed11(*p.maximumZ) +
                 ": the parameter file records no z limits.";
    p.minimumZ.reset(), p.maximumZ.reset();
  }
  if (s.extentValid) p.extent = s.extent;
  p.cellSize = s.cellSize;
  p.margin = s.margin;
  for (size_t i = 0; i < s.outputs.size(); ++i) p.outputs[i] = !s.outputs[i].empty();
  if (!Narrow(s.diagnostics, &p.diagnostics, "diagnostic file path", why)) return false;
  *out = std::move(p);
  return true;
}

HRESULT WriteTopoParameterFile(const TopoRunSettings& s, const std::wstring& path, std::string* why,
                               std::string* warning) {
  quor::raster::TopoParameters p;
  if (!TopoParametersOf(s, &p, why, warning)) return E_FAIL;
  const std::string text = quor::raster::FormatTopoParameters(p);
  auto name = quor::WideToUtf8(path);
  if (!name || name->empty()) {
    *why = "The parameter file has no usable path.";
    return E_FAIL;
  }
  std::FILE* f = std::fopen(name->c_str(), "w");
  if (!f) {
    *why = "The parameter file " + *name + " cannot be created: " + std::strerror(errno) + ".";
    return E_FAIL;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Kept before fclose, which may set errno itself. The message uses this value when the write
  // failed and the current errno when only the close did.
  const int err = errno;
  // Buffered text may reach the disk only here, so a full disk can show as a failed close after a
  // good fwrite.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    *why = "The parameter file " + *name + " cannot be written: " + std::strerror(written ? errno : err) + ".";
    std::remove(name->c_str());  // never a file cut short
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace GPZUFunc
