#pragma once
// The text files of the multivariate tools: signature files (.gsg), their
// remap files and a priori probability files. Every reader checks what it
// reads and throws OpError(E_INVALIDARG) naming the file and the line.
//
// A signature file:
//   # comment lines anywhere
//   BANDS n
//   COVARIANCE YES | NO
//   then per class: CLASS id count, MEANS m1 .. mn and, with covariance,
//   n lines of n values (the class's population covariance).
#include "platform/host/rasterops/types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::raster::mv {

inline constexpr size_t kMaxSignatureBands = 1024;
inline constexpr size_t kMaxSignatureClasses = 65536;

struct Signature {
  int32_t id = 0;
  int64_t count = 0;
  std::vector<double> means;
  std::vector<double> covariance;  // n x n; identity when the file holds means only
};

struct SignatureSet {
  size_t bands = 0;
  bool covariance = true;
  std::vector<Signature> classes;
};

// name names the text in messages.
SignatureSet ParseSignatures(std::string_view text, const std::string& name);
SignatureSet ReadSignatures(const std::string& path);
std::string FormatSignatures(const SignatureSet& set);

// A remap: per line "old new" or "old : new"; new "NODATA" deletes the class.
// Classes the file does not name keep their number.
std::map<int32_t, std::optional<int32_t>> ParseRemap(std::string_view text, const std::string& name);
// An a priori file: per line "class probability" (probabilities of 0 or
// more; classes not named get 0).
std::map<int32_t, double> ParseAPriori(std::string_view text, const std::string& name);

// The file's text (at most 64 MiB); throws naming it when it cannot be read.
std::string ReadTextFile(const std::string& path, const char* what);
// Writes the whole text or nothing: to a name of its own beside the target,
// renamed into place.
void WriteTextFile(const std::string& path, const std::string& text, const char* what);

// The statistics of two sets of samples taken together.
Signature Pooled(const Signature& a, const Signature& b);

}  // namespace quor::raster::mv
