#pragma once
// The rescale log: when "WRITE_RESCALE_FILE" asks for it, the function is
// tabulated over the input's value range on a one-row raster and written as
// a text log (".txt") and a table (".csv") beside the output or in the
// user's own application-data folder. The log changes neither the
// statement nor the tool's result.
#include "platform/basalt/string.h"
#include "platform/com/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace GPZUFunc {

// The value of "WRITE_RESCALE_FILE" asks for the log unless it is unset,
// empty, "NO" or "N" (any case).
bool RescaleLogWanted(const char* value);

// The sample count N over [min, max] and the step between samples. The raw
// count R = ceil(max - min + 1) (one less when max <= 10 and min <= 1)
// grows N slowly past 2000 samples. R saturates at the 32-bit range, so a
// range without statistics (the +-DBL_MAX defaults) still gives a count.
int32_t RescaleSampleCount(double min, double max, double* step);

// Appends the text to the result with every occurrence of the word,
// compared without regard to case, replaced.
void ReplaceNoCase(String& result, const String& text, const String& word, const String& replacement);

// The statement that makes the sample raster: column c holds c * step + min.
String FormatRescaleSampleStatement(const String& name, double step, double min);

// One table line: the sample, F and the scaled value. A scaled value at the
// blocks' NoData (the lowest float) writes -1 for both function columns.
std::string FormatRescaleTableLine(float sample, float unscaled, float scaled);

// The log text: the header, F(X), the scaling account and the statement's
// expression, the input's reference text shown as "X".
String FormatRescaleLogText(const String& header, const String& unscaled, const String& scaling,
                            const String& expression, const String& input);

// ---- where the files go

// The fallback path of the log when no other path results. It starts in
// the user's home folder; empty when there is none.
String RescaleLogFallbackPath();
void SetRescaleLogFallbackPath(const String& path);

// The "Virelan" folder of the user's local application data
// ($XDG_DATA_HOME or ~/.local/share), created (owner only) when missing;
// empty when it cannot be had.
String RescaleLogFolder();

// Writes the log and the table at the base path with their extensions
// (".txt" and ".csv" in place of the base path's own). Files are created
// new, never over an existing file: when either name is taken, the next
// free pair "<base>_1", "<base>_2", ... is used. The table is not written
// when the log cannot be. `written` receives the log's path.
HRESULT WriteRescaleLogFiles(const String& basePath, const String& logText, const std::vector<std::string>& table,
                             String* written = nullptr);

}  // namespace GPZUFunc
