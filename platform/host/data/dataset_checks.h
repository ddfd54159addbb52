#pragma once
// What the host checks of the files a run names before the tool runs: an
// input that is there but cannot be read says why (GDAL's own words where
// GDAL refused it), and an output may only be a regular file that is no
// input. The texts name the file, in words a user can act on.
#include <string>
#include <string_view>
#include <vector>

namespace quor::data {

// Why the input at path cannot be read as a dataset ("RasterDataset",
// "FeatureClass", "Table") or, for "File", as a file; empty when it can, or
// when nothing is at path (the tool's validation names a missing input).
// withGdal false: only what no tool could read whatever its format (an
// empty file, a link to nothing, a file the user may not read, a folder
// given as a raster); true: also asks GDAL to open it.
std::string WhyInputUnreadable(const std::string& path, std::wstring_view kind, bool withGdal = true);

// Whether an input named so is there: a file or folder, also one inside a
// GDAL virtual file system ("/vsizip/dem.zip/dem.tif"), or a layer that a
// file holds ("sites.gpkg/towers").
bool InputExists(const std::string& path);

// Why the features or table at path have no one layer to read: a file of
// several layers named without one, or a layer name the file does not hold
// (the message names the layers there are). Empty otherwise, also for what
// OGR does not open and for a file of no layers.
std::string WhyLayerUnchosen(const std::string& path);

// Why nothing may be written at path as an output: something there that is
// not a regular file (a folder, a device, a pipe, a symbolic link), or a
// regular file when overwriting is off. Empty when the output may be written.
std::string WhyOutputRefused(const std::string& path, bool overwrite);

// Why the folder of an output cannot take it: missing, not a folder (a
// GeoPackage holding it as a layer is its folder), or not writable by this
// user. Empty when it can.
std::string WhyOutputFolderRefused(const std::string& path);

// The files of the dataset an input names, as GDAL or OGR lists them (a
// Shapefile's .shx, .dbf and .prj, a raster's overviews beside it); none
// when nothing is there, or for a layer of a package, whose file holds
// other layers as well.
std::vector<std::string> InputDatasetFiles(const std::string& path);

// The first of files that an output at path is written as (the output or
// one of its side files or parts); empty when it writes none of them.
std::string FileWrittenOver(const std::vector<std::string>& files, const std::string& path);

// Whether two paths name one file: the same inode when both exist, else the
// same absolute path once "." and ".." are resolved.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace quor::data
