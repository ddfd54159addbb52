#pragma once
// The GDAL vector driver that creates files of a path's extension, so that
// no driver is named by its long name across the code.
// The host's types first: GDAL defines TRUE and FALSE.
#include "platform/com/types.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

namespace quor::data {

// The driver for an extension without its dot ("shp", "gpkg", "dbf");
// null when no vector driver creates such files.
inline GDALDriver* VectorDriverFor(const std::string& extension) {
  GDALAllRegister();
  GDALDriverManager* m = GetGDALDriverManager();
  for (int i = 0; i < m->GetDriverCount(); ++i) {
    GDALDriver* d = m->GetDriver(i);
    const char* vector = d->GetMetadataItem(GDAL_DCAP_VECTOR);
    const char* create = d->GetMetadataItem(GDAL_DCAP_CREATE);
    const char* exts = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
    if (!vector || !create || !exts) continue;
    const CPLStringList list(CSLTokenizeString(exts));
    if (list.FindString(extension.c_str()) >= 0) return d;
  }
  return nullptr;
}

// The driver for the extension of a path ("towers.shp", "sites.gpkg"),
// compared without regard to case.
inline GDALDriver* VectorDriverForPath(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext.empty()) return nullptr;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return VectorDriverFor(ext);
}

}  // namespace quor::data
