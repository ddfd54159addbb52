/*
 * Turns text files of per-class band statistics, class remaps and class probabilities into checked
 * structures, writes the statistics back as text, and merges two classes' statistics into one.
 * Each parser has its text cut into numbered word lists first, then converts word by word through
 * small helpers that throw at the first fault. The words are views into the caller's text, which
 * must therefore outlive the parse. Reading from disk is a separate step, so the parsers also work
 * on text held in memory.
 */
#include "platform/host/rasterops/multivariate/signatures.h"

#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/services.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace quor::raster::mv {

namespace {

struct Line {
  size_t number = 0;
  std::vector<std::string_view> words;
};

// Lines of words (blank and '#' lines left out; ':' and ',' separate words).
std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> lines;
  size_t number = 0, at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Blank and comment lines are counted as well, so the number in a message matches what an
    // editor shows.
    ++number;
    at = end + 1;
    Line l{number, {}};
    size_t i = 0;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == ':' || c == ','; };
    while (i < line.size()) {
      while (i < line.size() && separator(line[i])) ++i;
      // A '#' opens a comment only where a word would begin: "CLASS 3 40 # x" gives three words,
      // while "a#b" stays one word.
      if (i >= line.size() || line[i] == '#') break;
      size_t j = i;
      while (j < line.size() && !separator(line[j])) ++j;
      l.words.push_back(line.substr(i, j - i));
      i = j;
    }
    if (!l.words.empty()) lines.push_back(std::move(l));
    // The last line has no newline after it. A text that does end in a newline arrives here with
    // one more, empty line, which was dropped above.
    if (end == text.size()) break;
  }
  return lines;
}

[[noreturn]] void Bad(const std::string& name, size_t line, const std::string& what) {
  throw OpError(E_INVALIDARG, "The file '" + name + "' is not valid at line " + std::to_string(line) + ": " + what + ".");
}

// Compares without regard to case. The cast matters because toupper is undefined for negative char
// values.
bool Same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The whole word must be consumed, so "12a" and "1.5" are refused, and so is a leading '+'. A
// value too large for T fails with the same message, as does a minus sign when T is unsigned.
template <class T>
T Integer(std::string_view w, const std::string& name, size_t line, const char* what) {
  T v{};
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || p != w.data() + w.size()) Bad(name, line, std::string(what) + " is not a whole number");
  return v;
}

double Number(std::string_view w, const std::string& name, size_t line) {
  // strtod needs a terminated string, which a view into the text is not, hence the copy.
  const std::string s(w);
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(s.c_str(), &end);
  // The finite test refuses "inf" and "nan" as well as values like 1e999 that overflow to
  // infinity.
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(d)) Bad(name, line, "'" + s + "' is not a number");
  return d;
}

}  // namespace

SignatureSet ParseSignatures(std::string_view text, const std::string& name) {
  const auto lines = Lines(text);
  SignatureSet set;
  size_t i = 0;
  auto need = [&](const char* what) -> const Line& {
    if (i >= lines.size()) Bad(name, lines.empty() ? 1 : lines.back().number, std::string("it ends before ") + what);
    return lines[i++];
  };
  {
    const Line& l = need("BANDS");
    if (l.words.size() != 2 || !Same(l.words[0], "BANDS")) Bad(name, l.number, "BANDS n is expected");
    set.bands = Integer<size_t>(l.words[1], name, l.number, "the band count");
    // Checked before n is used for sizes: at the limit of 1024 bands one covariance matrix already
    // takes 1024 * 1024 doubles.
    if (set.bands < 1 || set.bands > kMaxSignatureBands) Bad(name, l.number, "the band count is out of range");
  }
  {
    const Line& l = need("COVARIANCE");
    if (l.words.size() != 2 || !Same(l.words[0], "COVARIANCE") || !(Same(l.words[1], "YES") || Same(l.words[1], "NO")))
      Bad(name, l.number, "COVARIANCE YES or COVARIANCE NO is expected");
    set.covariance = Same(l.words[1], "YES");
  }
  const size_t n = set.bands;
  std::set<int32_t> ids;
  while (i < lines.size()) {
    const Line& head = lines[i++];
    if (head.words.size() != 3 || !Same(head.words[0], "CLASS")) Bad(name, head.number, "CLASS id count is expected");
    if (set.classes.size() >= kMaxSignatureClasses) Bad(name, head.number, "there are too many classes");
    Signature s;
    s.id = Integer<int32_t>(head.words[1], name, head.number, "the class");
    s.count = Integer<int64_t>(head.words[2], name, head.number, "the count");
    if (s.count < 0) Bad(name, head.number, "the count is negative");
    // insert reports whether the id was new, which catches a repeat anywhere in the file, not just
    // in neighbouring classes.
    if (!ids.insert(s.id).second) Bad(name, head.number, "class " + std::to_string(s.id) + " is given twice");
    const Line& means = need("MEANS");
    if (means.words.size() != n + 1 || !Same(means.words[0], "MEANS"))
      Bad(name, means.number, "MEANS with " + std::to_string(n) + " values is expected");
    for (size_t b = 0; b < n; ++b) s.means.push_back(Number(means.words[b + 1], name, means.number));
    // Row-major: the covariance of bands r and c sits at r * n + c. The size is n * n even for a
    // file of means only, so Pooled can index it either way.
    s.covariance.assign(n * n, 0.0);
    if (set.covariance) {
      for (size_t r = 0; r < n; ++r) {
        const Line& row = need("the covariance rows");
        if (row.words.size() != n) Bad(name, row.number, "a covariance row of " + std::to_string(n) + " values is expected");
        for (size_t c = 0; c < n; ++c) s.covariance[r * n + c] = Number(row.words[c], name, row.number);
      }
    } else {
      for (size_t b = 0; b < n; ++b) s.covariance[b * n + b] = 1.0;
    }
    set.classes.push_back(std::move(s));
  }
  if (set.classes.empty()) Bad(name, lines.empty() ? 1 : lines.back().number, "it holds no class");
  return set;
}

std::string FormatSignatures(const SignatureSet& set) {
  std::ostringstream o;
  // 17 significant digits are enough for any double to read back as the same value.
  o.precision(17);
  o << "# Signatures of " << set.classes.size() << " classes in " << set.bands << " bands\n";
  o << "BANDS " << set.bands << "\nCOVARIANCE " << (set.covariance ? "YES" : "NO") << "\n";
  const size_t n = set.bands;
  for (const Signature& s : set.classes) {
    o << "CLASS " << s.id << " " << s.count << "\nMEANS";
    for (double m : s.means) o << " " << m;
    o << "\n";
    // The matrix of a means-only set is a filler, so it is left out here and rebuilt by
    // ParseSignatures.
    if (!set.covariance) continue;
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < n; ++c) o << (c ? " " : "") << s.covariance[r * n + c];
      o << "\n";
    }
  }
  return o.str();
}

std::map<int32_t, std::optional<int32_t>> ParseRemap(std::string_view text, const std::string& name) {
  std::map<int32_t, std::optional<int32_t>> remap;
  for (const Line& l : Lines(text)) {
    if (l.words.size() != 2) Bad(name, l.number, "a class and its new class (or NODATA) are expected");
    const int32_t from = Integer<int32_t>(l.words[0], name, l.number, "the class");
    std::optional<int32_t> to;
    // An empty optional stands for NODATA. As ':' is a separator, "5 : NODATA" and "5 NODATA" give
    // the same two words.
    if (!Same(l.words[1], "NODATA")) to = Integer<int32_t>(l.words[1], name, l.number, "the new class");
    // emplace leaves an existing entry alone and reports it, so a second line for a class is an
    // error even when it repeats the first.
    if (!remap.emplace(from, to).second) Bad(name, l.number, "class " + std::to_string(from) + " is remapped twice");
  }
  if (remap.empty()) Bad(name, 1, "it remaps no class");
  return remap;
}

// Probabilities need not sum to 1 here, and a text without entries gives an empty map, where
// ParseRemap would throw.
std::map<int32_t, double> ParseAPriori(std::string_view text, const std::string& name) {
  std::map<int32_t, double> p;
  for (const Line& l : Lines(text)) {
    if (l.words.size() != 2) Bad(name, l.number, "a class and its probability are expected");
    const int32_t id = Integer<int32_t>(l.words[0], name, l.number, "the class");
    const double v = Number(l.words[1], name, l.number);
    if (v < 0) Bad(name, l.number, "a probability is negative");
    if (!p.emplace(id, v).second) Bad(name, l.number, "class " + std::to_string(id) + " is given twice");
  }
  return p;
}

std::string ReadTextFile(const std::string& path, const char* what) {
  constexpr std::streamoff kMax = std::streamoff{64} << 20;
  if (path.empty()) throw OpError(E_INVALIDARG, std::string("No ") + what + " is given.");
  std::error_code ec;
  // With ec passed, a failed lookup returns false instead of throwing, so it ends in the same
  // message as a missing file.
  if (!std::filesystem::is_regular_file(path, ec))
    throw OpError(E_INVALIDARG, std::string("The ") + what + " '" + path + "' does not exist or is not a file.");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OpError(E_FAIL, std::string("Cannot read the ") + what + " '" + path + "'.");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size > kMax) throw OpError(E_INVALIDARG, std::string("The ") + what + " '" + path + "' is too large.");
  in.seekg(0);
  // tellg gives -1 on a failed stream; the max keeps that from becoming a huge size. The read
  // below then fails and throws.
  std::string text(static_cast<size_t>(std::max<std::streamoff>(size, 0)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read, as when the file shrank after it was measured, sets the fail bit. An empty file
  // passes and gives an empty string.
  if (!in) throw OpError(E_FAIL, std::string("Cannot read the ") + what + " '" + path + "'.");
  return text;
}

SignatureSet ReadSignatures(const std::string& path) {
  return ParseSignatures(ReadTextFile(path, "signature file"), path);
}

void WriteTextFile(const std::string& path, const std::string& text, const char* what) {
  if (const HRESULT hr = data::WriteTextOutput(path, text, host::RunOverwrite() != 0, what); FAILED(hr))
    throw OpError(hr, data::LastErrorMessage());
}

// Both signatures must cover the same bands, since a's means set n for both. The result keeps a's
// id, so the order of the arguments matters.
Signature Pooled(const Signature& a, const Signature& b) {
  const size_t n = a.means.size();
  Signature s;
  s.id = a.id;
  s.count = a.count + b.count;
  const double na = static_cast<double>(a.count), nb = static_cast<double>(b.count);
  const double N = na + nb;
  s.means.assign(n, 0.0);
  s.covariance.assign(n * n, 0.0);
  // With no samples on record the two weigh alike.
  const double wa = N > 0 ? na / N : 0.5, wb = N > 0 ? nb / N : 0.5;
  // All means must be ready before the covariance loop, which subtracts their products. For one
  // band with a = (count 1, mean 2, variance 0) and b = (count 3, mean 6, variance 0), the weights
  // are 0.25 and 0.75 and the mean is 5. The variance is 0.25 * 4 + 0.75 * 36 - 25 = 3, the
  // population variance of 2, 6, 6, 6.
  for (size_t j = 0; j < n; ++j) s.means[j] = wa * a.means[j] + wb * b.means[j];
  // E[xy] of the union less the product of its means.
  for (size_t j = 0; j < n; ++j)
    for (size_t k = 0; k < n; ++k)
      s.covariance[j * n + k] = wa * (a.covariance[j * n + k] + a.means[j] * a.means[k]) +
                                wb * (b.covariance[j * n + k] + b.means[j] * b.means[k]) - s.means[j] * s.means[k];
  return s;
}

}  // namespace quor::raster::mv
