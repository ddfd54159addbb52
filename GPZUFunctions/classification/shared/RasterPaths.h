#pragma once
// Where the classification tools keep their intermediate files, where an
// output goes when its default place is read-only, and empty raster
// datasets shaped like an existing raster.
#include "platform/com/ptr.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/interfaces.h"

#include <string>
#include <string_view>
#include <vector>

namespace ZuClassify {

// A folder of one run, made with mkdtemp in $TMPDIR (else /tmp), so the
// names inside it are the run's own. It removes the files it named (except
// those kept) and then itself, when it is empty, at the end of its life.
class RunTempFolder {
 public:
  RunTempFolder();
  ~RunTempFolder();
  RunTempFolder(const RunTempFolder&) = delete;
  RunTempFolder& operator=(const RunTempFolder&) = delete;

  // False when the folder could not be made (error() says why).
  bool ok() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }
  const std::wstring& error() const { return error_; }
  // The pattern (one "%d"; a leading slash or backslash is dropped) with the
  // first number from 0 that names no file in the folder. Empty when the
  // folder is not ok.
  std::wstring MakeUniqueTempPath(std::wstring_view pattern);
  // A further file of the run in the folder (one it derived from a named
  // one, such as "<name>.gz"), removed with the others.
  void Adopt(const std::wstring& path);
  // The file stays when the folder goes.
  void Keep(const std::wstring& path);

 private:
  std::string folder_;
  std::wstring error_;
  std::vector<std::string> made_, kept_;
};

// When the element's path names an existing file in a folder where nothing
// can be written, the path moves to the user's "Virelan" folder of local
// application data (else the default workspace folder) as "<n>.tif", n the
// first number from 0 that names no file there. Otherwise nothing changes.
void DefaultOutputRasterPath(IDataElement* element);
// The "Virelan" folder of the user's local application data
// ($XDG_DATA_HOME or ~/.local/share), made when missing; empty when it
// cannot be had.
std::wstring LocalAppDataFolder();

// The storage's compression code for a format name: 6 for "tif"/"tiff", 12
// for "crf", 0 otherwise (case ignored).
int32_t StorageCompressionCode(std::wstring_view format);

// A new, empty raster dataset at path in the format ("TIFF", "IMG", ...;
// empty: by extension) with the template's cell size and spatial reference.
// With an extent its lower-left corner is the origin and columns or rows
// <= 0 follow from its size; without one the template's corner and size.
// bands <= 0 and pixelType -1 take the template's. E_FAIL without a
// template; the creation's failure otherwise (a dataset there already).
HRESULT SaveRasterByExtension(const std::wstring& path, const std::wstring& format, IRaster* templateRaster,
                              IEnvelope* extent, int32_t columns, int32_t rows, int32_t bands, int32_t pixelType,
                              IRasterDataset** out);

}  // namespace ZuClassify
