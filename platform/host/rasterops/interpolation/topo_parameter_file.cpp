/*
 * Turns a TopoParameters into keyword lines and reads such lines back. FormatTopoParameters writes
 * the inputs first, then the settings, passing paths and fields through QuoteWord and bounds
 * through FormatBound so they survive the trip. ParseTopoParameters walks the text line by line:
 * SplitWords undoes the quoting, the upper-cased first word picks a branch, and Number or Whole
 * converts the values. The first bad line ends the parse with its number and a reason. Writer and
 * reader share no code for a line's layout, so a changed keyword or word count has to be changed
 * in both.
 */
#include "platform/host/rasterops/interpolation/topo_parameter_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quor::raster {

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds a to z alone, whatever the locale; bytes of a multibyte character compare as
           // they are.
           return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
         });
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

// Puts one blank before each word, even an empty one, and quotes nothing: a caller passing free
// text must run it through QuoteWord first.
void Line(std::string& out, std::string_view keyword, std::initializer_list<std::string> words = {}) {
  out += keyword;
  for (const std::string& w : words) out += ' ', out += w;
  out += '\n';
}

// The words of one line; false when a quote is not closed or the line has
// too many words.
bool SplitWords(std::string_view line, std::vector<std::string>* words, std::string* why) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    // The comma expression sets the reason and returns false. Six words is the keyword and five
    // more, one above EXTENT's four numbers; trailing blanks were skipped above and do not count.
    if (words->size() == kTopoLineMaxWords) return *why = "too many words", false;
    std::string w;
    if (line[i] == '"') {
      ++i;
      for (;;) {
        if (i == line.size()) return *why = "a quote is not closed", false;
        if (line[i] == '"') {
          // A doubled quote stands for one quote and the word goes on; a single one closes it. So
          // "a ""b""" with its outer quotes reads as a "b".
          if (i + 1 < line.size() && line[i + 1] == '"') {
            w += '"', i += 2;
            continue;
          }
          ++i;
          break;
        }
        w += line[i++];
      }
      // Without this check "a"b would silently become two words.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') return *why = "a quoted word runs on", false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        if (line[i] == '"') return *why = "a quote inside an unquoted word", false;
        w += line[i++];
      }
    }
    words->push_back(std::move(w));
  }
  return true;
}

bool Number(const std::string& word, double* v) {
  const char* end = word.data() + word.size();
  // from_chars ignores the locale, so the point is '.' everywhere; it takes no leading blank or
  // '+'.
  auto r = std::from_chars(word.data(), end, *v, std::chars_format::fixed | std::chars_format::scientific);
  // The whole word must be used up, so 12m fails. from_chars also accepts inf and nan, which are
  // refused here; the range checks of the parser rely on that, since nan < 0 is false.
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*v);
}

// Refuses 3.0 and 1e3, which leave characters over, and numbers beyond 32 bits.
bool Whole(const std::string& word, int32_t* v) {
  const char* end = word.data() + word.size();
  auto r = std::from_chars(word.data(), end, *v);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

std::string FormatFixed11(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  // The longest finite double takes 309 digits, a sign, a point and 11 decimals, 322 characters,
  // so the conversion cannot run out of room.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 11);
  return std::string(buf, r.ptr);
}

namespace {

// An extent bound in eleven decimals, unless they lose it (within 1e-11 of
// its opposite bound the extent would read back empty, and be refused):
// then the digits that read back exactly.
std::string FormatBound(double value) {
  std::string text = FormatFixed11(value);
  double back = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
  // 0.5 reads back equal and keeps its eleven decimals; 1e-12 becomes 0.00000000000, reads back as
  // 0 and goes on to the exact form, 0.000000000001.
  if (!std::isfinite(value) || (r.ec == std::errc() && back == value)) return text;
  char buf[400];
  // With no precision given, to_chars writes the fewest digits that read back to the same double.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr);
}

}  // namespace

std::string QuoteWord(std::string_view text) {
  // A blank, a quote or a control character (a line's trailing carriage
  // return is dropped when it is read) keeps the word only inside quotes.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    // The cast matters where char is signed: bytes of 0x80 and up would be negative there and
    // count as control characters.
    return c == '"' || static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
  });
  // An empty text falls through to a pair of quotes, which SplitWords reads as an empty word
  // instead of skipping it.
  if (!text.empty() && plain) return std::string(text);
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q += '"';
}

std::string FormatTopoParameters(const TopoParameters& p) {
  std::string out;
  for (const TopoInput& in : p.inputs) {
    const std::string type = Upper(in.type);
    out += type;
    out += ' ';
    out += QuoteWord(in.dataset);
    out += ' ';
    // No field, or a sink's "NONE": the line ends in the blank.
    if (!in.field.empty() && !(type == "SINK" && SameNoCase(in.field, "NONE"))) out += QuoteWord(in.field);
    out += '\n';
  }
  // Values other than 0 and 2 are written as ON.
  Line(out, "ENFORCE", {p.enforcement == 0 ? "OFF" : p.enforcement == 2 ? "ON_WITH_SINK" : "ON"});
  Line(out, "DATATYPE", {p.contour ? "CONTOUR" : "SPOT"});
  Line(out, "ITERATIONS", {std::to_string(p.iterations)});
  Line(out, "ROUGHNESS_PENALTY", {FormatFixed11(p.roughnessPenalty)});
  Line(out, "PROFILE_PENALTY", {FormatFixed11(p.profilePenalty)});
  Line(out, "DISCRETE_ERROR_FACTOR", {FormatFixed11(p.discreteErrorFactor)});
  Line(out, "VERTICAL_STANDARD_ERROR", {FormatFixed11(p.verticalStandardError)});
  Line(out, "TOLERANCES", {FormatFixed11(p.tolerance1), FormatFixed11(p.tolerance2)});
  if (!p.minimumZ && p.maximumZ) {
    // The '#' holds the minimum's place; a lone number would be read back as the minimum.
    Line(out, "ZLIMITS", {"#", FormatFixed11(*p.maximumZ)});
  } else if (p.minimumZ && !p.maximumZ) {
    // This gives two blanks before the number. The reader skips runs of blanks, sees one word and
    // takes it as the minimum.
    Line(out, "ZLIMITS", {"", FormatFixed11(*p.minimumZ)});  // the maximum's place stays empty
  } else if (p.minimumZ && p.maximumZ && *p.maximumZ > *p.minimumZ) {
    // As the extent's bounds: eleven decimals may make the two one number.
    Line(out, "ZLIMITS", {FormatBound(*p.minimumZ), FormatBound(*p.maximumZ)});
  }
  if (p.extent) {
    const auto& e = *p.extent;
    Line(out, "EXTENT", {FormatBound(e[0]), FormatBound(e[1]), FormatBound(e[2]), FormatBound(e[3])});
  }
  Line(out, "CELL_SIZE", {FormatFixed11(p.cellSize)});
  Line(out, "MARGIN", {std::to_string(p.margin)});
  // kTopoOutputs, the last enumerator, is the count; flags and keywords pair by index, so the enum
  // and the keyword array must keep one order.
  for (int i = 0; i < kTopoOutputs; ++i)
    if (p.outputs[i]) Line(out, kTopoOutputKeywords[i]);
  if (!p.diagnostics.empty()) Line(out, "OUT_DIAGNOSTICS", {QuoteWord(p.diagnostics)});
  return out;
}

// A setting without a line keeps its default, such as 40 iterations, and a repeated setting takes
// the last line's value. On failure the parameters hold what was read before the bad line, so
// check ok first.
TopoParseResult ParseTopoParameters(std::string_view text) {
  TopoParseResult result;
  TopoParameters& p = result.parameters;
  p.roughnessPenalty = p.profilePenalty = p.tolerance1 = p.tolerance2 = 0;
  size_t lineNo = 0;
  // Captures lineNo by reference, so the message names the line being read, or 0 when the whole
  // file is at fault.
  auto fail = [&](const std::string& why) {
    result.ok = false;
    result.error = "line " + std::to_string(lineNo) + ": " + why;
    return result;
  };
  if (text.size() > kTopoFileMaxBytes) return fail("the file is larger than 16 MiB");
  bool settings = false;
  size_t start = 0;
  while (start < text.size()) {
    ++lineNo;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Steps past the newline. At a last line without one, start ends up beyond the text and the
    // loop stops.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kTopoLineMaxBytes) return fail("the line is longer than 8192 bytes");
    if (line.find('\0') != std::string_view::npos) return fail("the line holds a NUL byte");
    std::vector<std::string> w;
    std::string why;
    if (!SplitWords(line, &w, &why)) return fail(why);
    if (w.empty()) continue;
    const std::string key = Upper(w[0]);
    const size_t n = w.size() - 1;
    // Demands exactly count values after the keyword; out may be partly filled when it answers
    // false.
    auto numbers = [&](size_t count, double* out) {
      if (n != count) return false;
      for (size_t i = 0; i < count; ++i)
        if (!Number(w[i + 1], &out[i])) return false;
      return true;
    };
    if (std::find(std::begin(kTopoFeatureTypes), std::end(kTopoFeatureTypes), key) != std::end(kTopoFeatureTypes)) {
      if (settings) return fail("the input " + key + " follows the settings");
      if (n < 1 || n > 2) return fail(key + " takes a dataset and an optional field");
      if (p.inputs.size() == kTopoMaxInputs) return fail("more than 4096 inputs");
      TopoInput in{key, w[1], n == 2 ? w[2] : std::string()};
      if (in.dataset.empty()) return fail(key + " names no dataset");
      // Matches the writer, which leaves NONE out, so both spellings give equal parameters.
      if (key == "SINK" && SameNoCase(in.field, "NONE")) in.field.clear();
      p.inputs.push_back(std::move(in));
      continue;
    }
    settings = true;
    double v[4];
    int32_t whole = 0;
    if (key == "ENFORCE") {
      // A wrong word count leaves value empty, which matches no choice and ends in the error
      // below.
      const std::string value = n == 1 ? Upper(w[1]) : std::string();
      if (value == "OFF") p.enforcement = 0;
      else if (value == "ON") p.enforcement = 1;
      else if (value == "ON_WITH_SINK") p.enforcement = 2;
      else return fail("ENFORCE takes OFF, ON or ON_WITH_SINK");
    } else if (key == "DATATYPE") {
      const std::string value = n == 1 ? Upper(w[1]) : std::string();
      if (value != "CONTOUR" && value != "SPOT") return fail("DATATYPE takes CONTOUR or SPOT");
      p.contour = value == "CONTOUR";
    } else if (key == "ITERATIONS" || key == "MARGIN") {
      if (n != 1 || !Whole(w[1], &whole) || whole < 0) return fail(key + " takes a whole number of 0 or more");
      (key == "MARGIN" ? p.margin : p.iterations) = whole;
    } else if (key == "ROUGHNESS_PENALTY" || key == "PROFILE_PENALTY" || key == "DISCRETE_ERROR_FACTOR" ||
               key == "VERTICAL_STANDARD_ERROR" || key == "CELL_SIZE") {
      if (!numbers(1, v) || v[0] < 0) return fail(key + " takes a number of 0 or more");
      // The last arm catches whatever is not named above it, so a keyword added to the condition
      // needs its own arm or it overwrites verticalStandardError.
      double* slot = key == "ROUGHNESS_PENALTY"       ? &p.roughnessPenalty
                     : key == "PROFILE_PENALTY"       ? &p.profilePenalty
                     : key == "DISCRETE_ERROR_FACTOR" ? &p.discreteErrorFactor
                     : key == "CELL_SIZE"             ? &p.cellSize
                                                      : &p.verticalStandardError;
      *slot = v[0];
    } else if (key == "TOLERANCES") {
      if (!numbers(2, v) || v[0] < 0 || v[1] < 0) return fail("TOLERANCES takes two numbers of 0 or more");
      p.tolerance1 = v[0], p.tolerance2 = v[1];
    } else if (key == "ZLIMITS") {
      // "ZLIMITS # max", "ZLIMITS  min" (one number: the minimum) or both.
      p.minimumZ.reset(), p.maximumZ.reset();
      if (n == 2 && w[1] == "#" && Number(w[2], &v[1])) {
        p.maximumZ = v[1];
      } else if (n == 1 && Number(w[1], &v[0])) {
        p.minimumZ = v[0];
      } else if (numbers(2, v)) {
        // Equal limits are refused too; the writer leaves such a pair out.
        if (!(v[1] > v[0])) return fail("ZLIMITS: the maximum is not above the minimum");
        p.minimumZ = v[0], p.maximumZ = v[1];
      } else {
        return fail("ZLIMITS takes a minimum and a maximum, '#' standing for a minimum not given");
      }
    } else if (key == "EXTENT") {
      if (!numbers(4, v) || !(v[2] > v[0]) || !(v[3] > v[1]))
        return fail("EXTENT takes xmin ymin xmax ymax, each maximum above its minimum");
      p.extent = std::array<double, 4>{v[0], v[1], v[2], v[3]};
    } else if (key == "OUT_DIAGNOSTICS") {
      if (n != 1 || w[1].empty()) return fail("OUT_DIAGNOSTICS takes a path");
      p.diagnostics = w[1];
    } else {
      auto it = std::find(std::begin(kTopoOutputKeywords), std::end(kTopoOutputKeywords), key);
      // Cuts the word to 64 bytes, as it may be nearly as long as the line's limit.
      if (it == std::end(kTopoOutputKeywords)) return fail("unknown keyword " + key.substr(0, 64));
      if (n != 0) return fail(key + " stands alone");
      // The keyword's position is its TopoOutput value: OUT_SINK is at 1, which is kOutSink.
      p.outputs[static_cast<size_t>(it - std::begin(kTopoOutputKeywords))] = true;
    }
  }
  if (p.inputs.empty()) {
    lineNo = 0;
    return fail("the file names no input features");
  }
  result.ok = true;
  return result;
}

}  // namespace quor::raster
