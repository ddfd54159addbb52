#pragma once
// The observer-region relationship of an OBSERVERS run: every distinct
// cell value of the output (a region: the set of observers that see it,
// one bit per observer's tally code) paired with each observer whose bit
// it holds.
#include "platform/com/ptr.h"
#include "platform/win/types.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

struct IPixelBlock;
struct IRasterDataset;
struct IFields;
struct IName;
struct ITable;
struct IGPEnvironmentManager;
class Observer;

namespace GPZUViewshed {

// The field names of the relationship table.
const wchar_t* GetRegionFieldName();
const wchar_t* GetObserverFieldName();

// Adds the value of every valid cell of plane 0 as an unsigned 32-bit
// value; floating-point blocks add nothing.
void CollectRegionValues(IPixelBlock* block, std::unordered_set<uint32_t>* values);

// (region value, observer object id) rows: for each value, each observer in
// the given (ascending object-id) order whose bit is set in it.
std::vector<std::pair<uint32_t, int32_t>> RegionRows(const std::vector<uint32_t>& values,
                                                     const std::vector<std::shared_ptr<Observer>>& byObjectId);

// The two integer fields "Region" and "Observer".
HRESULT MakeRegionTableFields(IFields** fields);

// Creates the table under the name with the fields and fills it from one
// block-by-block read of the output dataset. The table is handed to
// `table` as soon as it exists, so a caller that cleans up after a failure
// finds it. A region holding bit 31 does not fit the signed 32-bit field:
// it is stored as the same 32 bits.
HRESULT WriteRegionTable(IRasterDataset* output, IFields* fields, IName* tableName, IGPEnvironmentManager* env,
                         const std::vector<std::shared_ptr<Observer>>& byObjectId, quor::ComPtr<ITable>* table);

}  // namespace GPZUViewshed
