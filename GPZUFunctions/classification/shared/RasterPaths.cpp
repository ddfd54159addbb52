/*
 * Manages the places where rasters are written: the temporary folder of a run, a writable
 * substitute for a read-only output folder, and new datasets modelled on a template raster.
 * RunTempFolder records the paths it hands out or adopts and, when destroyed, deletes those not
 * marked as kept. The temporary names and the substitute output both come from FreeName, which
 * looks for the lowest free number but creates nothing. Paths are wide strings at the interface
 * and UTF-8 inside.
 */
#include "GPZUFunctions/classification/shared/RasterPaths.h"

#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/error.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/object.h"
#include "platform/win/user_folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <system_error>

using quor::ComPtr;
using quor::host::As;
namespace fs = std::filesystem;

namespace ZuClassify {

namespace {

std::wstring Wide(const std::string& s) { return quor::Utf8ToWide(s).value_or(std::wstring()); }

// The first name of the pattern, numbered from 0, that is free in folder.
std::string FreeName(const std::string& folder, std::wstring_view pattern) {
  std::wstring p(pattern);
  while (!p.empty() && (p.front() == L'\\' || p.front() == L'/')) p.erase(0, 1);
  // "\cls_%d.tif" becomes "cls_0.tif", or "cls_1.tif" when the first is taken.
  const size_t at = p.find(L"%d");
  std::error_code ec;
  for (uint32_t n = 0;; ++n) {
    std::wstring name = at == std::wstring::npos ? p : p.substr(0, at) + std::to_wstring(n) + p.substr(at + 2);
    auto utf8 = quor::WideToUtf8(name);
    if (!utf8) return {};
    std::string path = (fs::path(folder) / *utf8).string();
    // symlink_status does not follow links, so even a link with a missing target counts as taken.
    // A pattern without "%d" has a single candidate, which is returned even if it exists, because
    // the loop could otherwise never end.
    if (!fs::exists(fs::symlink_status(path, ec)) || at == std::wstring::npos) return path;
  }
}

}  // namespace

RunTempFolder::RunTempFolder() {
  std::string made;
  if (SUCCEEDED(quor::data::MakeTempFolder("", "gpzu_run_", &made)))
    folder_ = made;
  else
    error_ = Wide(quor::data::LastErrorMessage());
}

RunTempFolder::~RunTempFolder() {
  if (folder_.empty()) return;
  std::error_code ec;
  // With its companions (".aux.xml", ".ovr", a Shapefile's parts).
  for (const std::string& f : made_)
    if (std::find(kept_.begin(), kept_.end(), f) == kept_.end() && fs::exists(fs::symlink_status(f, ec)))
      quor::data::DeleteDatasetFiles(f);
  // Only an empty folder goes: what someone else put there stays.
  fs::remove(folder_, ec);
}

std::wstring RunTempFolder::MakeUniqueTempPath(std::wstring_view pattern) {
  if (folder_.empty()) return {};
  std::string path = FreeName(folder_, pattern);
  if (path.empty()) return {};
  // Recorded before any file exists. Create the file before asking again with the same pattern,
  // since the name counts as taken once something is there.
  made_.push_back(path);
  return Wide(path);
}

void RunTempFolder::Adopt(const std::wstring& path) {
  auto utf8 = quor::WideToUtf8(path);
  // Only names inside the run's own folder: nothing else is the run's to remove.
  if (utf8 && !folder_.empty() && fs::path(*utf8).parent_path() == fs::path(folder_)) made_.push_back(*utf8);
}

void RunTempFolder::Keep(const std::wstring& path) {
  if (auto utf8 = quor::WideToUtf8(path)) kept_.push_back(*utf8);
}

std::wstring LocalAppDataFolder() { return Wide(quor::LocalAppDataFolder()); }

void DefaultOutputRasterPath(IDataElement* element) {
  if (!element) return;
  BString path;
  element->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  std::error_code ec;
  // An element whose path names nothing yet is left alone.
  if (!utf8 || utf8->empty() || !fs::exists(*utf8, ec)) return;
  const fs::path parent = fs::path(*utf8).parent_path();
  // A bare file name has no parent part, and "." stands for the current folder so that the
  // read-only test has something to look at.
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  if (!GEOUTIL_IsReadOnlyFolder(BString(Wide(folder).c_str()))) return;
  std::wstring target = LocalAppDataFolder();
  if (target.empty()) {
    BString fallback;
    GEOUTIL_GetDefaultFileSystemWorkspacePath(fallback.put());
    target = std::wstring(fallback.view());
  }
  auto target8 = quor::WideToUtf8(target);
  if (!target8 || target8->empty()) return;
  std::string free = FreeName(*target8, L"%d.tif");
  if (!free.empty()) element->put_CatalogPath(BString(Wide(free).c_str()));
}

int32_t StorageCompressionCode(std::wstring_view format) {
  std::wstring f(format);
  for (wchar_t& c : f) c = static_cast<wchar_t>(std::towlower(c));
  if (f == L"tif" || f == L"tiff") return 6;
  if (f == L"crf") return 12;
  return 0;
}

HRESULT SaveRasterByExtension(const std::wstring& path, const std::wstring& format, IRaster* templateRaster,
                              IEnvelope* extent, int32_t columns, int32_t rows, int32_t bands, int32_t pixelType,
                              IRasterDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The template is needed even when an extent is given, because the cell size and spatial
  // reference come from it.
  auto props = As<IRasterProps>(templateRaster);
  if (!props) return E_FAIL;
  auto target = quor::WideToUtf8(path);
  auto format8 = quor::WideToUtf8(format);
  if (!target || target->empty() || !format8) return E_INVALIDARG;
  ComPtr<IPnt> cell;
  double cx = 0, cy = 0;
  if (FAILED(props->get_MeanCellSize(cell.put())) || !quor::data::ReadPnt(cell.get(), &cx, &cy) || cx <= 0 || cy <= 0)
    return E_FAIL;
  quor::data::RasterCreateOptions o;
  o.format = *format8;
  o.cellX = cx;
  o.cellY = cy;
  if (extent) {
    const quor::data::Box box = quor::data::BoxOf(extent);
    o.originX = box.xmin;
    o.originY = box.ymin;
    // Adding 0.5 before truncating rounds to the nearest whole cell: a width of 1010 with cells of
    // 30 is 33.67 and gives 34 columns, while 1000 is 33.33 and gives 33. A positive count from
    // the caller takes precedence.
    o.columns = columns > 0 ? columns : static_cast<LONG>(std::trunc(box.Width() / cx + 0.5));
    o.rows = rows > 0 ? rows : static_cast<LONG>(std::trunc(box.Height() / cy + 0.5));
  } else {
    ComPtr<IEnvelope> own;
    props->get_Extent(own.put());
    const quor::data::Box box = quor::data::BoxOf(own.get());
    LONG w = 0, h = 0;
    props->get_Width(&w);
    props->get_Height(&h);
    o.originX = box.xmin;
    o.originY = box.ymin;
    o.columns = columns > 0 ? columns : w;
    o.rows = rows > 0 ? rows : h;
  }
  LONG templateBands = 0;
  props->get_BandCount(&templateBands);
  o.bands = bands > 0 ? bands : templateBands;
  rstPixelType templateType = PT_UNKNOWN;
  props->get_PixelType(&templateType);
  o.pixelType = pixelType == -1 ? templateType : static_cast<rstPixelType>(pixelType);
  props->get_SpatialReference(o.spatialReference.put());
  // Code 6 comes back just for "tif" and "tiff", so it doubles as a test for TIFF output. With no
  // format given, the driver is worked out from the path instead.
  if (StorageCompressionCode(format) == 6 ||
      (format.empty() && quor::data::DriverForFormat("", *target) == "GTiff")) {
    o.creationOptions = {"BLOCKXSIZE=1024", "BLOCKYSIZE=1024"};
  }
  return quor::data::CreateRasterDataset(*target, o, out);
}

}  // namespace ZuClassify
