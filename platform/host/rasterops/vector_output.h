#pragma once
// An operator's vector output: the host's one writer (data/vector_output.h)
// with its failures thrown as operator errors.
#include "platform/host/data/error.h"
#include "platform/host/data/vector_output.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/types.h"

#include <ogrsf_frmts.h>

#include <string>

namespace quor::raster {

class NewVectorFile {
 public:
  // what names the output in messages ("The <what> output ...").
  NewVectorFile(const std::string& name, const std::string& what, bool table = false) {
    Check(out_.Open(name, what, table, host::RunOverwrite() > 0));
  }
  GDALDataset* get() { return out_.get(); }
  const std::string& layer() const { return out_.layer(); }
  // Adds a field; a name the format would merge with another is an error.
  void AddField(OGRLayer* layer, OGRFieldDefn* field, const std::string& what) {
    if (layer->CreateField(field) != OGRERR_NONE)
      throw OpError(E_FAIL, "The field " + std::string(field->GetNameRef()) + " cannot be added to " + what + ": " +
                                CPLGetLastErrorMsg());
    Check(data::CheckFieldNameKept(layer, field->GetNameRef(), what));
  }
  // Adds a feature; a failed write throws, saying why.
  void Write(OGRLayer* layer, OGRFeature* feature) { Check(out_.Add(layer, feature)); }
  // Throws the failure of writes that the watch saw, saying why.
  [[noreturn]] void ThrowWriteFailure(const data::WriteWatch& watch) {
    Check(out_.WriteFailed(watch));
    throw OpError(E_FAIL, data::LastErrorMessage());
  }
  // Closes the output and puts it in place; a failure throws and it is removed.
  void Keep() { Check(out_.Keep()); }

 private:
  static void Check(HRESULT hr) {
    if (FAILED(hr)) throw OpError(hr, data::LastErrorMessage());
  }
  data::VectorOutput out_;
};

}  // namespace quor::raster
