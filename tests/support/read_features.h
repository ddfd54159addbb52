#pragma once
// The rows of a vector file read back with GDAL: each feature's fields by
// name as text, null fields left out; GDAL alone.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gpzu::test {

// The features of the named layer (the first when none is named) in order;
// no rows when the file or layer does not open.
inline std::vector<std::map<std::string, std::string>> ReadFeatureRows(const std::string& path,
                                                                      const char* layer = nullptr) {
  std::vector<std::map<std::string, std::string>> rows;
  GDALAllRegister();
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!ds) return rows;
  OGRLayer* l = layer ? ds->GetLayerByName(layer) : ds->GetLayer(0);
  if (!l) return rows;
  for (auto& f : *l) {
    std::map<std::string, std::string> row;
    for (int i = 0; i < f->GetFieldCount(); ++i)
      if (f->IsFieldSetAndNotNull(i)) row[f->GetFieldDefnRef(i)->GetNameRef()] = f->GetFieldAsString(i);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace gpzu::test
