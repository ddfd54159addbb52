// The output raster domain: refuses, while the user edits, an output whose
// format the run could not write.
#include "platform/host/gp/raster_output_domain.h"

#include "platform/com/text.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <gdal_priv.h>

namespace quor::host {

namespace {

// The GDAL driver the path's extension names, when it creates rasters
// directly: outputs are written block by block as they are computed, which
// formats that only copy a finished raster (ASCII grids, PNG) cannot take.
bool WritableFormat(const std::string& path) {
  std::string name = data::DriverForFormat("", path);
  if (name.empty()) return false;
  GDALAllRegister();
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(name.c_str());
  return drv && drv->GetMetadataItem(GDAL_DCAP_RASTER) && drv->GetMetadataItem(GDAL_DCAP_CREATE);
}

class RasterOutputDomain final
    : public Object<RasterOutputDomain, IGPDomain, IGPRasterOutputFormat, IGPRasterOutputBands, IdentityClone> {
 public:
  HRESULT MemberOf(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    bool ok = true;
    std::wstring path;
    if (check_) {
      BString p;
      if (auto de = As<IDataElement>(value)) de->get_CatalogPath(p.put());
      else value->GetAsText(p.put());
      path = std::wstring(p.view());
      auto utf8 = WideToUtf8(path);
      ok = path.empty() || (utf8 && WritableFormat(*utf8));
    }
    if (message)
      *message = ok ? MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach()
                    : MakeMessage(quorGPMessageTypeError, 0,
                                  (L"The format of " + path +
                                   L" is not one the host writes; give the output an extension such as .tif or .img.")
                                      .c_str())
                          .Detach();
    return ok ? S_OK : S_FALSE;
  }
  HRESULT get_Description(BSTR* text) override {
    return OutText(text, check_ ? L"raster datasets in a format the host writes" : L"raster datasets");
  }
  HRESULT put_CheckFormat(VARIANT_BOOL check) override {
    check_ = check != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_CheckFormat(VARIANT_BOOL* check) override {
    return check ? (*check = check_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT put_BandCount(int32_t count) override {
    if (count < 1) return E_INVALIDARG;
    bands_ = count;
    return S_OK;
  }
  HRESULT get_BandCount(int32_t* count) override { return count ? (*count = bands_, S_OK) : E_POINTER; }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make();
    c->check_ = check_;
    c->bands_ = bands_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  bool check_ = false;
  int32_t bands_ = 1;
};

const HostClassRegistrar kRasterOutputDomain(CLSID_GPRasterOutputDomain, &RasterOutputDomain::Create);

}  // namespace

}  // namespace quor::host
