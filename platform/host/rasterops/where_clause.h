#pragma once
// Where clauses over a cell's "Value" and its attribute-table row: our own
// small grammar (comparisons, AND/OR/NOT, parentheses, IN lists, numbers and
// quoted texts), parsed and evaluated here, never handed to a database.
#include "platform/host/rasterops/raster_table.h"

#include <memory>

namespace quor::raster {

class WhereClause {
 public:
  // Throws OpError(E_INVALIDARG) with the character position (from 0) of the
  // first error.
  static WhereClause Parse(std::string_view text);

  // Resolves the field names against the table ("Value" is the cell value)
  // and checks that texts are compared with texts; throws OpError.
  void Bind(const RasterTable& table);

  // True when the clause holds for a cell value and its table row (nullptr
  // when the value has no row). Bind first.
  bool Evaluate(double value, const std::vector<FieldValue>* row) const;
  // Whether a field other than "Value" is used (after Bind).
  bool UsesTableFields() const;

  struct Node;
  WhereClause();
  ~WhereClause();
  WhereClause(WhereClause&&) noexcept;
  WhereClause& operator=(WhereClause&&) noexcept;

 private:
  std::unique_ptr<Node> root_;
  std::string text_;
};

// A condition raster filtered by a clause: Holds(v) for a valid cell value.
// An empty clause means defaultClause. Caches the result per table row.
class CellCondition {
 public:
  CellCondition(const Operand& raster, std::string_view clause, std::string_view defaultClause);
  bool Holds(double value) const;

 private:
  RasterTable table_;
  WhereClause clause_;
  std::vector<uint8_t> rowResult_;
  bool usesTable_ = false;
};

}  // namespace quor::raster
