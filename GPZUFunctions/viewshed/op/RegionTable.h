#pragma once
// The observer-region relationship of an OBSERVERS run: every distinct
// cell value of the output (a region: the set of observers that see it,
// one bit per observer's tally code) paired with each observer whose bit
// it holds.
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

struct IPixelBlock;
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

}  // namespace GPZUViewshed
