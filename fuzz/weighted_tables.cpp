// The weighted overlay and weighted sum tables from their text
// ("\"a.tif\" 50 VALUE (1=2, 2=NODATA); SCALE 1 9 0", "a.tif VALUE 0.5;
// b.tif # #"), and each line as the text remap of an overlay row. A table
// that parses has rows of its columns and prints a text that reads back to
// the same text; a refused remap says where it stops, within the text.
#include "fuzz_text.h"
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"
#include "platform/basalt/string.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/weighted_values.h"

#include <cmath>

namespace {

using Create = HRESULT (*)(const wchar_t*, IGPValue**);

// A refused text becomes a null pointer and its HRESULT is dropped, so callers test the pointer
// alone.
quor::ComPtr<IGPValue> Table(Create create, const std::wstring& text) {
  quor::ComPtr<IGPValue> v;
  if (FAILED(create(text.c_str(), v.put()))) return nullptr;
  return v;
}

// Compares the first printing with the second, not with the input, since the input may spell the
// same table differently. A text that is refused at the outset has nothing to reprint and passes.
void CheckReprints(Create create, const std::wstring& text, const char* what) {
  auto table = Table(create, text);
  if (!table) return;
  const std::wstring printed = gpzu::fuzz::TextOf(table.get());
  auto again = Table(create, printed);
  gpzu::fuzz::Check(again != nullptr, what, printed);
  gpzu::fuzz::Check(gpzu::fuzz::TextOf(again.get()) == printed, what, printed);
}

// `columns` is the number of columns the interface T should have. The inner loop goes one past it
// on purpose: with 4 columns, cells 0 to 3 must answer S_OK with an object, and cell 4 must fail.
template <class T>
void CheckCells(IGPValue* value, LONG columns, const std::wstring& text) {
  auto table = quor::host::As<T>(value);
  gpzu::fuzz::Check(table != nullptr, "a table value without its rows", text);
  LONG rows = 0;
  table->get_RowCount(&rows);
  for (LONG r = 0; r < rows; ++r)
    for (LONG c = 0; c <= columns; ++c) {
      quor::ComPtr<IGPValue> cell;
      const HRESULT hr = table->GetValue(r, c, cell.put());
      gpzu::fuzz::Check(c < columns ? hr == S_OK && cell : FAILED(hr), "a table cell outside its columns", text);
    }
}

void CheckRemap(const std::wstring& line) {
  quor::ComPtr<IUnknown> remap;
  // Starts at the largest size_t, so a refusal that leaves the place unset fails the range check
  // below.
  size_t at = static_cast<size_t>(-1);
  if (FAILED(CreateTextRemap(line.c_str(), remap.put(), &at))) {
    // The position just past the last character counts as inside the text: a line of 5 characters
    // may be refused at 0 to 5.
    gpzu::fuzz::Check(at <= line.size(), "a refused remap without its place in the text", line);
    return;
  }
  auto entries = quor::host::As<ITextRemap>(remap.get());
  gpzu::fuzz::Check(entries != nullptr, "a remap that is no text remap", line);
  // There is no entry count to ask for, so the loop runs until QueryEntry answers something other
  // than S_OK.
  for (LONG i = 0;; ++i) {
    BString from;
    LONG to = 0;
    VARIANT_BOOL toNoData = VARIANT_FALSE;
    if (entries->QueryEntry(i, from.put(), &to, &toNoData) != S_OK) break;
    gpzu::fuzz::Check(!from.view().empty(), "a remap entry from no text", line);
    // Also bounds the loop: for a line of 10 characters an entry at index 11 fails the check, so
    // an enumeration that never ends is caught.
    gpzu::fuzz::Check(i <= static_cast<LONG>(line.size()), "a remap of more entries than its text has", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  if (auto overlay = Table(quor::host::CreateWeightedOverlayTable, text)) {
    CheckCells<IGPWeightedOverlayTable>(overlay.get(), 4, text);
    double from = 0, to = 0, exclusion = 0;
    // The three numbers are not compared with anything; the call just exercises the getter on a
    // table that parsed.
    quor::host::As<IGPWeightedOverlayTable>(overlay.get())->GetEvaluationScale(&from, &to, &exclusion);
    CheckReprints(quor::host::CreateWeightedOverlayTable, text, "a printed overlay table does not read back the same");
  }
  if (auto sum = Table(quor::host::CreateWeightedSumTable, text)) {
    CheckCells<IGPWeightedSumTable>(sum.get(), 3, text);
    CheckReprints(quor::host::CreateWeightedSumTable, text, "a printed sum table does not read back the same");
  }
  // Runs whether or not the whole text parsed as a table, so a line can be tried as a remap on its
  // own.
  gpzu::fuzz::ForEachLine(text, CheckRemap);
  return 0;
}
