// Where clauses: parsed, bound to a small table and evaluated; errors are
// OpErrors with valid text around the user's own bytes.
#include "fuzz_text.h"
#include "platform/host/rasterops/where_clause.h"

using namespace quor::raster;

namespace {

// The first column must hold numbers, because rowOfValue is keyed by them: here 1 leads to row 0
// and 2 to row 1.
RasterTable Table() {
  RasterTable t;
  t.columns = {{"Value", false, true}, {"Class", true, false}, {"Area", false, false}};
  auto num = [](double v) {
    FieldValue f;
    f.isNull = false;
    f.number = v;
    return f;
  };
  auto text = [](const char* s) {
    FieldValue f;
    f.isNull = false;
    f.isText = true;
    f.text = s;
    return f;
  };
  t.rows = {{num(1), text("forest"), num(2.5)}, {num(2), text("water"), num(10)}};
  for (size_t r = 0; r < t.rows.size(); ++r) t.rowOfValue[t.rows[r][0].number] = r;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and shared by the later ones; being const, it gives each clause the
  // same data.
  static const RasterTable table = Table();
  try {
    WhereClause w = WhereClause::Parse(gpzu::fuzz::Bytes(data, size));
    w.Bind(table);
    // 1 and 2 have rows in the table; -7.5 has none, which exercises evaluation for a value
    // without attributes.
    for (double v : {1.0, 2.0, -7.5})
      w.Evaluate(v, table.RowFor(v));
    w.UsesTableFields();
  } catch (const OpError& e) {
    gpzu::fuzz::Check(std::string(e.what()).rfind("Error in the where clause at position ", 0) == 0,
                      "an error without its position", quor::FromUtf8Lossy(e.what()));
  }
  return 0;
}
