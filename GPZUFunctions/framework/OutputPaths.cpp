/*
 * Completes an output's relative catalog path and writes it back in normalised form. The workspace
 * setting supplies the base folder if it has text, and the current folder completes what is still
 * relative. If the path cannot be made absolute or converted, the element keeps the one it had.
 */
#include "GPZUFunctions/framework/OutputPaths.h"

#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/constants.h"

#include <filesystem>
#include <string>

namespace GPZUFunc {

namespace {

std::string PathText(IUnknown* value) {
  BString path;
  if (auto de = quor::host::As<IDataElement>(value)) de->get_CatalogPath(path.put());
  else if (auto v = quor::host::As<IGPValue>(value)) v->GetAsText(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  return utf8 ? *utf8 : std::string();
}

}  // namespace

void QualifyOutputPath(IDataElement* element, IGPEnvironmentManager* settings) {
  if (!element) return;
  const std::string path = PathText(element);
  if (path.empty() || std::filesystem::path(path).is_absolute()) return;
  std::filesystem::path base;
  if (settings) {
    quor::ComPtr<IGPEnvironment> workspace;
    quor::ComPtr<IGPValue> value;
    if (settings->FindEnvironment(BString(GPEnvConstants::c_workspace), workspace.put()) == S_OK && workspace)
      workspace->get_Value(value.put());
    if (value) {
      const std::string text = PathText(value.get());
      if (!text.empty()) base = text;
    }
  }
  std::error_code ec;
  // With workspace /w, the path a/../b.tif becomes /w/b.tif. Normalising works on the text alone,
  // without looking at the disk.
  const std::filesystem::path full = std::filesystem::absolute(base / path, ec);
  if (ec) return;
  if (auto wide = quor::Utf8ToWide(full.lexically_normal().string())) element->put_CatalogPath(BString(wide->c_str()));
}

}  // namespace GPZUFunc
