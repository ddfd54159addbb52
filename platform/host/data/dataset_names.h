#pragma once
// Name objects of datasets (what IDataset::get_FullName hands out: the full
// path and the kind, enough to open the dataset again later or elsewhere),
// copies of tables into another workspace, and the feature-class descriptor
// that carries a feature class with the filter and field a tool reads it by.
#include "platform/host/data/feature.h"

#include <string>

// A feature class read through a filter, with the field whose values count.
struct IFeatureClassDescriptor : IUnknown {
  QUOR_IID("{3297E9CE-93A1-11D2-9F33-00C04F8ED1D7}");
  // filter null: every feature; field null or empty: none.
  virtual HRESULT Create(IFeatureClass* fc, IQueryFilter* filter, BSTR field) = 0;   // 3
  virtual HRESULT get_FeatureClass(IFeatureClass** fc) = 0;                          // 4
  // Never null once created (a filter for every feature when none was given).
  virtual HRESULT get_QueryFilter(IQueryFilter** filter) = 0;                        // 5
  // Empty when the descriptor names no field.
  virtual HRESULT get_FieldName(BSTR* field) = 0;                                    // 6
  // Shapes read through Search come in this reference (null: the class's).
  virtual HRESULT putref_OutputSpatialReference(ISpatialReference* sr) = 0;          // 7
  // The class's features under the filter.
  virtual HRESULT Search(VARIANT_BOOL recycling, IFeatureCursor** cursor) = 0;       // 8
};

// Whether a descriptor holds a feature class it can be read by.
struct IDescriptorState : IUnknown {
  QUOR_IID("{33CC1D4B-0C07-11D4-9F68-00C04F8ED1D7}");
  virtual HRESULT get_Ready(VARIANT_BOOL* ready) = 0;                                // 3
};

namespace quor::data {

// A name of the dataset at path of the kind (quorDatasetType); Open opens
// it again: a raster dataset (read-only), a table or a feature class by the
// full paths OpenTable and OpenFeatureClass take.
HRESULT CreateDatasetName(const std::string& path, LONG type, IName** out);

// Copies the table or feature class (fields, then every row) to a new one
// named name in the workspace; the copy is removed again when a row fails.
HRESULT CopyTable(ITable* source, const std::string& name, IWorkspace* ws, IDataset** out);

// A descriptor of the feature class (also IGeoDataset with the class's
// reference and extent, and IDescriptorState).
HRESULT CreateFeatureClassDescriptor(IFeatureClass* fc, IQueryFilter* filter, const std::string& field,
                                     IFeatureClassDescriptor** out);

}  // namespace quor::data
