#pragma once
// Workspaces are folders (GeoTIFF, ERDAS IMAGINE, Shapefile and the other
// file formats GDAL and OGR know) or a process-wide in-memory workspace.
// Temporary names come from mkstemp/mkdtemp, so two processes never get the
// same one.
#include "platform/host/data/raster.h"

#include <string>
#include <vector>

// Workspace type codes.
enum quorWorkspaceType : int32_t {
  quorFileSystemWorkspace = 0,
  quorLocalDatabaseWorkspace = 1,
  quorMemoryWorkspace = 3,
};

struct IName : IUnknown {
  QUOR_IID("{4BA33331-D55F-11D1-8882-0000F877762D}");
  virtual HRESULT get_NameString(BSTR* text) = 0;
  virtual HRESULT put_NameString(BSTR text) = 0;
  // Opens what the name names (a workspace, a raster dataset...).
  virtual HRESULT Open(IUnknown** object) = 0;          // 5
};

struct IWorkspaceFactory;

struct IWorkspace : IUnknown {
  QUOR_IID("{D4803EE1-79F4-11D0-97FC-0080C7F79481}");
  virtual HRESULT get_ConnectionProperties(IUnknown** props) = 0;          // E_NOTIMPL
  // The factory of the workspace's kind (folder, GeoPackage, memory).
  virtual HRESULT get_WorkspaceFactory(IWorkspaceFactory** factory) = 0;   // 4
  virtual HRESULT get_Datasets(LONG type, IUnknown** datasets) = 0;        // E_NOTIMPL
  // Names of the datasets of a type (quorDatasetType; quorDTAny for all), as
  // a VT_ARRAY | VT_BSTR, sorted.
  virtual HRESULT get_DatasetNames(LONG type, VARIANT* names) = 0;
  virtual HRESULT get_PathName(BSTR* path) = 0;
  virtual HRESULT get_Type(LONG* type) = 0;
  virtual HRESULT get_IsDirectory(VARIANT_BOOL* is) = 0;
  virtual HRESULT Exists(VARIANT_BOOL* exists) = 0;
};

// Tells a factory's kind by its class ID.
struct IClassIdentity : IUnknown {
  QUOR_IID("{3B916CDD-E139-11D2-9F38-00C04F6BC61A}");
  virtual HRESULT get_Text(BSTR* clsid) = 0;                               // "{...}"
  virtual HRESULT GetClassID(CLSID* clsid, LONG reserved) = 0;             // 4
};

struct IWorkspaceFactory : IUnknown {
  QUOR_IID("{D29CD15F-3014-11D4-8141-00C04F686238}");
  virtual HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* is) = 0;
  virtual HRESULT OpenFromFile(BSTR path, LONG window, IWorkspace** ws) = 0;   // 4
  // A new workspace named name in the folder parent (a folder, a .gpkg file).
  virtual HRESULT Create(BSTR parent, BSTR name, IWorkspace** ws) = 0;
  virtual HRESULT get_WorkspaceType(LONG* type) = 0;
  virtual HRESULT get_WorkspaceDescription(BSTR* text) = 0;
  virtual HRESULT get_ClassIdentity(IClassIdentity** id) = 0;              // 8
};

struct IRasterWorkspace : IUnknown {
  QUOR_IID("{42386177-4ABA-4265-9441-3A1886572F74}");
  virtual HRESULT OpenRasterDataset(BSTR name, IRasterDataset** dataset) = 0;
};

struct IRasterWorkspaceCreate : IUnknown {
  QUOR_IID("{2EEB0761-2D5A-459B-8B71-C19A810FB896}");
  // origin is the lower-left corner. storage may be null; options are
  // "KEY=VALUE" GDAL creation options separated by spaces.
  virtual HRESULT CreateRasterDataset(BSTR name, BSTR format, IPoint* origin, LONG columns, LONG rows, double cellX,
                                      double cellY, LONG bands, rstPixelType type, ISpatialReference* sr,
                                      VARIANT_BOOL permanent, IUnknown* storage, BSTR options,
                                      IRasterDataset** dataset) = 0;
};

constexpr CLSID CLSID_RasterWorkspaceFactory = quor::MakeGuid("{4C91D963-3390-11D2-8D25-0000F8780535}");

namespace quor::data {

// A folder workspace; the folder must exist (the error names it).
HRESULT OpenFolderWorkspace(const std::string& folder, IWorkspace** out);
// The process's in-memory workspace.
HRESULT MemoryWorkspace(IWorkspace** out);
// The folder of a workspace; empty for the memory workspace.
std::string WorkspacePathOf(IWorkspace* ws);
bool IsMemoryWorkspace(IWorkspace* ws);

// S_OK when files can be made in the folder, else a failure naming it:
// missing, not a folder, or not writable (tested by making a file, so it
// also holds for root).
HRESULT CheckWritableFolder(const std::string& folder);

// Every file of a dataset as GDAL or OGR lists it (the main file first), or
// just the path when neither can open it. Only files of the dataset's own
// name beside it count: a virtual raster lists the rasters it reads, which
// are not its to remove or rename.
std::vector<std::string> DatasetFileList(const std::string& path);
// Deletes a dataset file with every companion file GDAL or OGR knows of
// (.aux.xml, .ovr, world files, the parts of a Shapefile...).
HRESULT DeleteDatasetFiles(const std::string& path);
// Renames a dataset with its companion files; fails when the target exists.
HRESULT RenameDatasetFiles(const std::string& from, const std::string& to);

// A new empty file "<folder>/<prefix>XXXXXX<extension>" made with mkstemps;
// the caller removes it. folder empty: $TMPDIR, else /tmp.
HRESULT MakeTempFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                     std::string* path);
// A name of that form that is free now: the file is made and removed again,
// for writers (GDAL) that want to create the file themselves.
HRESULT MakeTempName(const std::string& folder, const std::string& prefix, const std::string& extension,
                     std::string* path);
// A new folder made with mkdtemp.
HRESULT MakeTempFolder(const std::string& parent, const std::string& prefix, std::string* path);
// Where temporaries go: the run's scratch folder while one is set, else
// $TMPDIR, else /tmp.
std::string TempDirectory();
// The scratch folder of the run in progress; empty clears it.
void SetRunScratchFolder(const std::string& folder);

// prefix + "<this process's id>-": a temporary named so can be told from
// one whose process has gone (killed mid-run).
std::string OwnedTempPrefix(const std::string& prefix);
// Whether name is prefix + "<id>-..." and process <id> no longer runs here
// (a process of another user counts as running).
bool OwnerGone(const std::string& name, const std::string& prefix);
// Removes the entries of folder named prefix + "<id>-..." whose process no
// longer runs and that this user owns: regular files, or folders when
// folders is true (their content with them, links removed, not followed).
// Anything else of that name is left alone. Returns how many were removed.
int RemoveOrphanedTemporaries(const std::string& folder, const std::string& prefix, bool folders);

}  // namespace quor::data
