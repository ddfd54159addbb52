#pragma once
// The one writer of output tables and feature classes: the name says the
// format ("sites.shp", "zones.dbf", "area.csv", "pts.geojson", "out.gpkg",
// "out.gpkg/layer", any extension an OGR driver creates; no extension: a
// Shapefile, or a dBASE table for a table). A name no driver can write is
// refused, naming the formats that can be.
//
// A file is written to a temporary beside it and renamed into place only
// when whole. A GeoPackage that exists is written inside one transaction,
// so its other layers stay and the layer it replaces lives until the new
// one is whole: SQLite rolls back whatever a failed or killed run wrote.
// The host's types first: GDAL defines TRUE and FALSE.
#include "platform/com/types.h"
#include "platform/host/data/error.h"
#include "platform/host/data/package_lock.h"
#include "platform/host/data/pending_output.h"

#include <gdal_priv.h>

#include <memory>
#include <string>

namespace quor::data {

// Where an output named by a path is written.
struct VectorTarget {
  std::string file;             // the file written
  std::string layer;            // the layer in it
  GDALDriver* driver = nullptr;
  bool package = false;         // a GeoPackage: the file may hold other layers
};

// The target of an output path; table: a table without geometry (no
// extension then means ".dbf"). A failure says why and names the formats.
HRESULT ResolveVectorOutput(const std::string& path, bool table, VectorTarget* out);

// The extensions that outputs can be written in: ".csv, .dbf, .geojson, ...";
// tables: only those whose format holds a layer without geometry.
std::string WritableVectorFormats(bool tables = false);

// Why an output table or feature class cannot be written at path before a
// run starts: a format no driver writes, a file or layer there already
// (without overwrite), something there that is not a regular file. Empty
// when it may be written. The folder is checked apart.
std::string WhyVectorOutputRefused(const std::string& path, bool table, bool overwrite);

// Whether a table made at made is the output named by path (a folder's
// "t" is written as "t.dbf", "p.gpkg" as "p.gpkg/p").
bool IsVectorOutputAt(const std::string& made, const std::string& path, bool table);

// Fails when OGR had to give a new field another name than the one asked
// for to keep it apart from a field already there (dBASE's ten characters
// cut "Population1" and "Population2" to one name): no two fields merge.
HRESULT CheckFieldNameKept(OGRLayer* layer, const std::string& asked, const std::string& what);

// Why the dBASE table written at file (a ".dbf", or the ".dbf" of a ".shp")
// is not whole: its header counts more rows than the file holds, which is
// what a write that failed for want of room leaves, the failure having been
// only said and the header written last, into room the file already had.
// Empty when it is whole or is no dBASE table.
std::string WhyTableNotWhole(const std::string& file);

// Removes the files of a dataset made at path, whether GDAL can still open
// it or not: the file and the parts that its format keeps beside it.
void RemoveDatasetParts(const std::string& path);
// The same for a temporary: every file that begins with its name's stem,
// which is its own.
void RemoveTemporaryDataset(const std::string& path);

// A new output written through GDAL: removed, or rolled back, unless Keep
// runs. Failures return an HRESULT and leave their text in LastErrorMessage.
class VectorOutput {
 public:
  VectorOutput() = default;
  ~VectorOutput();
  VectorOutput(const VectorOutput&) = delete;
  VectorOutput& operator=(const VectorOutput&) = delete;

  // what names the output in messages ("The <what> output ...").
  HRESULT Open(const std::string& path, const std::string& what, bool table, bool overwrite);
  GDALDataset* get() { return ds_.get(); }
  const std::string& layer() const { return target_.layer; }
  // Adds a feature to a layer of the output: a write that fails, or that
  // GDAL only reports, fails with why.
  HRESULT Add(OGRLayer* layer, OGRFeature* feature);
  // The failure of a write that the watch saw, saying why.
  HRESULT WriteFailed(const WriteWatch& watch) const;
  // Closes or commits the output and puts it in place.
  HRESULT Keep();

 private:
  struct Close {
    void operator()(GDALDataset* d) const { GDALClose(d); }
  };
  std::string Name() const;
  VectorTarget target_;
  std::string what_, made_;  // made_: the temporary, or the package written in place
  bool transaction_ = false, kept_ = false;
  PendingOutput pending_;  // a file's temporary beside it
  PackageWriteLock packageLock_;  // a package written in place; given back after ds_ closes
  std::unique_ptr<GDALDataset, Close> ds_;
};

}  // namespace quor::data
