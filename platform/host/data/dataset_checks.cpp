/*
 * Checks a run's inputs and outputs by looking at the file system first and asking GDAL only where
 * that can't decide. The Why functions answer with a message for the user, and an empty text means
 * no objection. That includes an input that does not exist, which InputExists tells apart. For
 * outputs, one check judges the path itself and another the folder that must take it.
 * InputDatasetFiles and FileWrittenOver work as a pair: the first lists the files of an input, the
 * second finds one that an output would overwrite.
 */
#include "platform/host/data/dataset_checks.h"

#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/vector_input.h"
#include "platform/host/data/workspace.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::data {

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// What kind of thing a non-regular entry is, for the message.
const char* KindOf(mode_t mode) {
  // The link case can arise only for a mode from lstat, as in WhyOutputRefused; stat reports what
  // the link points to.
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string WhyInputUnreadable(const std::string& path, std::wstring_view kind, bool withGdal) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    const int err = errno;
    // A missing input is no reading failure, so it gets no message here.
    if (err == ENOENT) return {};
    // A layer of a container file ("sites.gpkg/towers"): the file is what
    // must be readable. Only a GeoPackage holds rasters so.
    if (err == ENOTDIR && kind != L"File") {
      // ENOTDIR means that a file stands where the path needs a folder. For "sites.gpkg/towers"
      // the check starts again on "sites.gpkg" with the same kind; a raster named inside some
      // other container falls through to the error below.
      const LayerPath split = SplitLayerPath(path);
      const bool package = std::filesystem::path(split.file).extension() == ".gpkg";
      if (!split.layer.empty() && (package || kind != L"RasterDataset"))
        return WhyInputUnreadable(split.file, kind, withGdal);
    }
    return "Cannot read the input " + Quoted(path) + ": " + std::strerror(err);
  }
  struct stat st {};
  // This follows links where lstat did not, so ENOENT now means that the link exists and its
  // target does not.
  if (::stat(path.c_str(), &st) != 0)
    return "Cannot read the input " + Quoted(path) + ": " +
           (errno == ENOENT ? std::string("it is a symbolic link to nothing") : std::string(std::strerror(errno)));
  const bool isFile = kind == L"File";
  // Other kinds of entry are not opened: opening a pipe to read would wait until something writes
  // to it.
  if (S_ISREG(st.st_mode) || (!isFile && S_ISDIR(st.st_mode))) {
    // Readability first: GDAL would only say that it does not know the format.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
    if (fd < 0) return "Cannot read the input " + Quoted(path) + ": " + std::strerror(errno);
    ::close(fd);
  }
  // Plain files end here, before the test for size, so an empty one is accepted as a File though
  // not as a dataset.
  if (isFile) {
    if (!S_ISREG(st.st_mode)) return "The input " + Quoted(path) + " is " + KindOf(st.st_mode) + ", not a file.";
    return {};
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) return "The input " + Quoted(path) + " is an empty file.";
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return "The input " + Quoted(path) + " is " + KindOf(st.st_mode) + ", not a dataset.";
  // Only rasters rule out folders at once; for other kinds GDAL may know a folder as a dataset.
  if (S_ISDIR(st.st_mode) && kind == L"RasterDataset")
    return "The input " + Quoted(path) + " is a folder, not a raster.";
  if (!withGdal) return {};
  // Without the verbose flag GDAL sets no error when no driver knows the format, and the message
  // below would lose its reason.
  unsigned flags = GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR;
  if (kind == L"RasterDataset")
    flags |= GDAL_OF_RASTER;
  else if (kind == L"FeatureClass" || kind == L"Table")
    flags |= GDAL_OF_VECTOR;
  else
    flags |= GDAL_OF_RASTER | GDAL_OF_VECTOR;
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  // The quiet handler stops printing, but GDAL still records the last error. Clearing it first
  // keeps an older failure from being reported as this one's.
  CPLErrorReset();
  GDALDatasetH ds = GDALOpenEx(path.c_str(), flags, nullptr, nullptr, nullptr);
  if (ds) {
    GDALClose(ds);
    return {};
  }
  if (S_ISDIR(st.st_mode)) return "The input " + Quoted(path) + " is a folder, not a dataset.";
  std::string why = CPLGetLastErrorMsg();
  if (why.empty()) why = "GDAL does not know its format";
  return "Cannot open the input " + Quoted(path) + ": " + why;
}

bool InputExists(const std::string& path) {
  const LayerPath split = SplitLayerPath(path);
  // A path without a layer part needs no GDAL; a layer can only be found by opening its file.
  if (split.layer.empty()) return PathExists(path);
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpenEx(split.file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return false;
  // The layer belongs to the dataset, so it is only compared with null, and before the close.
  const bool found = GDALDatasetGetLayerByName(ds, split.layer.c_str()) != nullptr;
  GDALClose(ds);
  return found;
}

std::string WhyLayerUnchosen(const std::string& path) {
  const LayerPath split = SplitLayerPath(path);
  // A file that is missing, or that GDAL can't open as vector data, gets no message: this function
  // speaks only about the choice of a layer.
  if (!PathExists(split.file)) return {};
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpenEx(split.file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return {};
  std::string why;
  OGRLayer* layer = nullptr;
  // A file of no layers may well be a raster.
  const bool layers = !split.layer.empty() || GDALDatasetGetLayerCount(ds) > 0;
  // The message is copied into why before GDALClose, so that closing can't disturb the last error
  // it comes from.
  if (layers && FAILED(ChooseLayer(GDALDataset::FromHandle(ds), split.file, split.layer, &layer)))
    why = "The input '" + path + "' cannot be read: " + LastErrorMessage() + ".";
  GDALClose(ds);
  return why;
}

namespace {

// Whether "pkg.gpkg/name" names a layer the package already holds.
bool IsExistingPackageLayer(const std::string& path) {
  const std::filesystem::path p(path);
  // For "pkg.gpkg/name" the parent is the package and the last part the layer; other paths are
  // turned away without opening anything.
  if (!p.has_parent_path() || p.parent_path().extension() != ".gpkg") return false;
  struct stat st {};
  if (::stat(p.parent_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpenEx(p.parent_path().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return false;
  const bool found = GDALDatasetGetLayerByName(ds, p.filename().c_str()) != nullptr;
  GDALClose(ds);
  return found;
}

}  // namespace

std::string WhyOutputRefused(const std::string& path, bool overwrite) {
  struct stat st {};
  // lstat judges a link as itself, so an output is not written through it to its target. It also
  // fails for a layer inside a package, since the package is no folder, which is why layers are
  // looked up in this branch.
  if (::lstat(path.c_str(), &st) != 0) {
    if (!overwrite && IsExistingPackageLayer(path))
      return "The output " + Quoted(path) +
             " already exists: remove it, or turn on overwriteOutput (gpzu run --overwrite) to replace it.";
    return {};
  }
  // Comes before the overwrite test, so overwriting does not help against a folder, link or
  // device.
  if (!S_ISREG(st.st_mode))
    return "The output " + Quoted(path) + " is " + KindOf(st.st_mode) +
           ": an output is written only as a regular file, and nothing else is replaced.";
  if (!overwrite)
    return "The output " + Quoted(path) +
           " already exists: remove it, or turn on overwriteOutput (gpzu run --overwrite) to replace it.";
  return {};
}

std::string WhyOutputFolderRefused(const std::string& path) {
  const std::filesystem::path p(path);
  // A bare name such as "out.tif" has no parent and goes to the current folder.
  std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  struct stat st {};
  std::string why;
  // A layer of a GeoPackage the run will make: the package's folder must take it.
  if (std::filesystem::path(folder).extension() == ".gpkg" && ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
    return WhyOutputFolderRefused(folder);
  // For "out/new.gpkg/roads" with no new.gpkg yet, the call above has already moved on to check
  // "out". A folder needs both write and search permission to take a new file.
  if (::stat(folder.c_str(), &st) != 0)
    why = std::strerror(errno);
  else if (S_ISREG(st.st_mode) && std::filesystem::path(folder).extension() == ".gpkg")
    return {};  // a layer of a GeoPackage: the package is its workspace
  else if (!S_ISDIR(st.st_mode))
    why = "'" + folder + "' is not a folder";
  else if (::access(folder.c_str(), W_OK | X_OK) != 0)
    why = "the folder '" + folder + "' cannot be written: " + std::strerror(errno);
  return why.empty() ? why : "Cannot write the output " + Quoted(path) + ": " + why + ".";
}

std::vector<std::string> InputDatasetFiles(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  std::vector<std::string> files = DatasetFileList(path);
  // Errors from listing the files are dropped, so a later reader of GDAL's last error does not
  // take them for its own.
  CPLErrorReset();
  return files;
}

std::string FileWrittenOver(const std::vector<std::string>& files, const std::string& path) {
  // One output may write several files, so each is compared with each input file. The answer is
  // the input's name, empty when none is hit.
  for (const std::string& written : OutputFiles(path))
    for (const std::string& file : files)
      if (SameFile(file, written)) return file;
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode together identify a file, so two hard links, or a link and its target, count
  // as the same whatever their names.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  // For a path that does not exist yet, its existing part is resolved and the rest tidied as text,
  // so "./a.tif" and "a.tif" still match before either is made.
  auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
  auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
  return !ea && !eb && pa == pb;
}

}  // namespace quor::data
