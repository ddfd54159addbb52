#pragma once
// Pixmere's raster functions: an object bound to an argument object that
// produces its output one pixel block at a time. BasicFunction and
// BasicFunctionArguments implement what functions and argument objects
// share; a class adds its identity, its binding and its block reading, and
// the IUnknown of its COM object base.
#include "platform/basalt/variant.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/pixmere/persist.h"

#include <string>
#include <utility>
#include <vector>

struct IRasterFunction : IUnknown {
  QUOR_IID("{CF7B7F99-3698-4F1F-AFF8-E3430E106B1E}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_Description(BSTR* text) = 0;
  virtual HRESULT put_Description(BSTR text) = 0;
  virtual HRESULT get_PixelType(rstPixelType* type) = 0;
  virtual HRESULT put_PixelType(rstPixelType type) = 0;
  virtual HRESULT BindArguments(IUnknown* arguments) = 0;
  virtual HRESULT get_Valid(VARIANT_BOOL* valid) = 0;
  virtual HRESULT Update() = 0;
  // The output's grid and type: a raster's properties (IRasterProps).
  virtual HRESULT get_RasterInfo(IUnknown** info) = 0;
  // Fills the block whose top-left cell of the output grid is topLeft.
  virtual HRESULT ReadPixelBlock(IPnt* topLeft, IRaster* output, IPixelBlock* block) = 0;

 protected:
  ~IRasterFunction() = default;
};

struct IRasterFunction3 : IUnknown {
  QUOR_IID("{1B2C9C83-514C-4E5C-B9CF-7EE517DE43AA}");
  virtual HRESULT get_SupportsTiling(VARIANT_BOOL* supports) = 0;
  virtual HRESULT put_Hint(LONG hint) = 0;

 protected:
  ~IRasterFunction3() = default;
};

struct IRasterFunctionArguments : IUnknown {
  QUOR_IID("{04AA081E-28B0-47E4-B375-F367046DA924}");
  // S_FALSE and VT_EMPTY for a name without value.
  virtual HRESULT GetValue(BSTR name, VARIANT* value) = 0;
  virtual HRESULT PutValue(BSTR name, VARIANT value) = 0;
  virtual HRESULT Remove(BSTR name) = 0;
  virtual HRESULT RemoveAll() = 0;
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT UpdateFromJSON(IJSONObject* json, IUnknown* mapper) = 0;

 protected:
  ~IRasterFunctionArguments() = default;
};

// ---- the argument base

class BasicFunctionArguments : public IRasterFunctionArguments, public IPersistStream, public IXMLSerialize {
 public:
  explicit BasicFunctionArguments(int32_t documentVersion) : documentVersion_(documentVersion) {}
  virtual ~BasicFunctionArguments() = default;

  HRESULT GetValue(BSTR name, VARIANT* value) override;
  // Values are numbers, texts, double arrays, string arrays and arrays of
  // rasters (kept by their datasets' paths); E_INVALIDARG for anything
  // else, which could not be persisted.
  HRESULT PutValue(BSTR name, VARIANT value) override;
  HRESULT Remove(BSTR name) override;
  HRESULT RemoveAll() override;
  HRESULT get_Count(LONG* count) override;
  HRESULT UpdateFromJSON(IJSONObject*, IUnknown*) override { return E_NOTIMPL; }

  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(uint64_t* size) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // The named object (null when absent) and integer (dflt when absent).
  HRESULT ReadObject(const wchar_t* name, IUnknown** out);
  HRESULT ReadInteger(const wchar_t* name, int32_t dflt, int32_t* out);
  // The template's array of raster paths under name, opened, as an IArray
  // of raster datasets; a JSON object without it changes nothing.
  HRESULT UpdateRasterValue(const wchar_t* name, IJSONObject* json, IUnknown* mapper, int32_t, int32_t, int32_t);
  HRESULT SerializeNamed(IXMLSerializeData* data, const wchar_t* typeName);

  // The values as JSON text, and back (E_INVALIDARG for text that is no
  // such JSON, or for a raster that no longer opens).
  HRESULT ToText(std::string* text) const;
  HRESULT FromText(const std::string& text);

 protected:
  int32_t documentVersion_;

 private:
  std::vector<std::pair<std::wstring, Variant>> values_;
  bool dirty_ = false;
};

// Opens what an argument holds as a raster: a raster, a raster dataset, a
// band, a data element or a value whose text is a path.
HRESULT OpenRasterArgument(IUnknown* object, IRaster** raster);

// ---- the function base

class BasicFunction : public IRasterFunction, public IPersistStream, public IXMLSerialize {
 public:
  explicit BasicFunction(int32_t documentVersion) : documentVersion_(documentVersion) {}
  virtual ~BasicFunction() = default;

  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR name) override;
  HRESULT get_Description(BSTR* text) override;
  HRESULT put_Description(BSTR text) override;
  HRESULT get_PixelType(rstPixelType* type) override;
  HRESULT put_PixelType(rstPixelType type) override;
  HRESULT get_Valid(VARIANT_BOOL* valid) override;
  HRESULT Update() override { return S_OK; }
  HRESULT get_RasterInfo(IUnknown** info) override;

  HRESULT IsDirty() override { return S_FALSE; }
  // The name, description, pixel type and the bound arguments' own content.
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(uint64_t* size) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

 protected:
  // A new, empty argument object of the function's own kind (for Load).
  virtual HRESULT CreateArguments(IUnknown** arguments) = 0;

  HRESULT Open(IUnknown* object, IRaster** raster) { return OpenRasterArgument(object, raster); }
  HRESULT ComputeSpatialReference(const std::vector<IRaster*>& rasters, ISpatialReference** sr);
  // extentType: 0 first, 1 intersection, 2 union, 3 last.
  HRESULT ComputeExtent(const std::vector<IRaster*>& rasters, ISpatialReference* sr, int32_t extentType,
                        IEnvelope** extent);
  // cellsizeType: 0 first, 1 minimum, 2 maximum, 3 mean, 4 last.
  HRESULT ComputeCellsize(const std::vector<IRaster*>& rasters, ISpatialReference* sr, int32_t cellsizeType,
                          double* x, double* y);
  HRESULT RemoveColormapStatsHistograms(IUnknown*) { return S_OK; }
  HRESULT Serialize(IXMLSerializeData* data, const wchar_t* typeName);

  // The function helper: the output grid is the bound raster's; inputs are
  // read onto it.
  void HelperSettings(int32_t first, int32_t second) { helperFirst_ = first, helperSecond_ = second; }
  HRESULT HelperBind(IRaster* first);
  HRESULT HelperRead(IPnt* topLeft, IRaster* input, IRaster* output, IPixelBlock* block);
  IRaster* HelperRaster() const { return helperRaster_.get(); }

  std::wstring name_, description_;
  rstPixelType pixelType_ = PT_FLOAT;
  Variant outputNoData_;
  rstPixelType outputType_ = PT_FLOAT;
  quor::ComPtr<IUnknown> boundArguments_;
  int32_t bound_ = 0;
  int32_t documentVersion_;

 private:
  quor::ComPtr<IRaster> helperRaster_;
  int32_t helperFirst_ = 0, helperSecond_ = 0;
};
