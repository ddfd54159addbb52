// The table a tool made, connected to its output parameter.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/vector_output.h"
#include "platform/host/gp/object.h"

#include <filesystem>
#include <system_error>

using quor::ComPtr;
using quor::host::As;

namespace {

bool SamePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

HRESULT GPZUFuncBase::ConnectOutTableToDETable(ITable* table, IDataElement* output) {
  if (!table || !output) return E_POINTER;
  BString target;
  HRESULT hr = output->get_CatalogPath(target.put());
  if (FAILED(hr)) return hr;
  auto path = quor::WideToUtf8(target.view());
  if (!path || path->empty()) return quor::data::Fail(E_INVALIDARG, "The output table has no path");
  // A table made at the output's path is the output already.
  auto dataset = As<IDataset>(table);
  BString made;
  if (dataset) dataset->get_Path(made.put());
  auto madeUtf8 = quor::WideToUtf8(made.view());
  // One written beside the output is linked into place when the run succeeds.
  if (madeUtf8) *madeUtf8 = quor::data::RunOutputPath(*madeUtf8);
  // "<folder>/t" is written as t.dbf, "p.gpkg" as its layer p.
  const bool isTable = !As<IFeatureClass>(table);
  if (madeUtf8 && !madeUtf8->empty() &&
      (SamePath(*madeUtf8, *path) || quor::data::IsVectorOutputAt(*madeUtf8, *path, isTable)))
    return S_OK;
  ComPtr<IWorkspace> ws;
  std::string name;
  if (FAILED(hr = quor::data::OpenOutputWorkspace(*path, isTable, ws.put(), &name))) return hr;
  ComPtr<IDataset> copy;
  return quor::data::CopyTable(table, name, ws.get(), copy.put());
}
