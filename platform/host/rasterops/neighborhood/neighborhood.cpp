/*
 * Turns the text of a neighbourhood into checked sizes and then into the list of cells it covers.
 * Parse needs no grid and reads a kernel file at once, so BuildKernel can later run from the
 * Neighborhood alone when the cell size is known. Numbers from the text and from the file go
 * through the same strict reader, and what is refused ends in Bad, which throws.
 */
#include "platform/host/rasterops/neighborhood/neighborhood.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

namespace quor::raster {

namespace {

// Limits kernel files and bounding boxes alike. A circle is measured by its box, not by the cells
// within it: radius 999 gives 1999 x 1999 = 3,996,001 and passes, radius 1000 gives 4,004,001 and
// is refused.
constexpr size_t kMaxKernelCells = 4'000'000;

[[noreturn]] void Bad(const std::string& why) { throw OpError(E_INVALIDARG, "The neighborhood " + why); }

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes;
  // hence the unsigned cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The whole word must be a number: '3x' stops short of the end and is refused. from_chars ignores
// the locale, so the decimal sign is always a point, and it accepts 'inf' and 'nan', which the
// finite test then rejects.
double Number(const std::string& word, const char* what) {
  double v = 0;
  auto r = std::from_chars(word.data(), word.data() + word.size(), v);
  if (r.ec != std::errc() || r.ptr != word.data() + word.size() || !std::isfinite(v))
    Bad(std::string("has no valid ") + what + ": '" + word + "'.");
  return v;
}

void ReadKernelFile(Neighborhood& n) {
  std::ifstream in(n.kernelFile);
  if (!in) Bad("kernel file '" + n.kernelFile + "' cannot be opened.");
  long long cols = 0, rows = 0;
  if (!(in >> cols >> rows) || cols < 1 || rows < 1 || static_cast<unsigned long long>(cols) * rows > kMaxKernelCells)
    Bad("kernel file '" + n.kernelFile + "' does not start with its width and height.");
  n.kernelCols = static_cast<int32_t>(cols);
  n.kernelRows = static_cast<int32_t>(rows);
  n.kernel.assign(static_cast<size_t>(cols * rows), 0.0);
  for (double& v : n.kernel) {
    std::string w;
    // Read as a word first so that Number applies its strict rules. Anything after the last
    // expected value is not looked at.
    if (!(in >> w)) Bad("kernel file '" + n.kernelFile + "' holds fewer than width x height values.");
    v = Number(w, "kernel value");
  }
}

}  // namespace

Neighborhood Neighborhood::Parse(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) Bad("is empty.");
  Neighborhood n;
  const std::string type = Upper(words[0]);
  if (type == "IRREGULAR" || type == "WEIGHT") {
    n.kind = type == "IRREGULAR" ? NeighborhoodKind::Irregular : NeighborhoodKind::Weight;
    // The rest of the text is the file path, spaces and all.
    size_t at = text.find_first_not_of(" \t", text.find_first_of(" \t"));
    if (words.size() < 2 || at == std::string_view::npos) Bad("names no kernel file.");
    std::string path(text.substr(at));
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) path.pop_back();
    n.kernelFile = path;
    ReadKernelFile(n);
    return n;
  }
  // Counts the numbers alone, without the type word and the optional unit: 'Circle 3 MAP' starts
  // at 2 and drops to 1. With no unit, mapUnits keeps its default and sizes are in cells.
  size_t counted = words.size() - 1;
  if (counted > 0) {
    std::string unit = Upper(words.back());
    if (unit == "CELL" || unit == "MAP") {
      n.mapUnits = unit == "MAP";
      --counted;
    }
  }
  // Must run before the calls to at, which index words without a check of their own.
  auto need = [&](size_t count) {
    if (counted != count) Bad("'" + std::string(text) + "' needs " + std::to_string(count) + " numbers.");
  };
  auto at = [&](size_t i, const char* what) { return Number(words[1 + i], what); };
  if (type == "RECTANGLE") {
    need(2);
    n.kind = NeighborhoodKind::Rectangle;
    n.width = at(0, "width");
    n.height = at(1, "height");
    if (n.width <= 0 || n.height <= 0) Bad("width and height must be above 0.");
  } else if (type == "CIRCLE") {
    need(1);
    n.kind = NeighborhoodKind::Circle;
    n.radius = at(0, "radius");
    if (n.radius < 0) Bad("radius must not be negative.");
  } else if (type == "ANNULUS") {
    need(2);
    n.kind = NeighborhoodKind::Annulus;
    n.innerRadius = at(0, "inner radius");
    n.radius = at(1, "outer radius");
    if (n.innerRadius < 0 || n.radius <= n.innerRadius) Bad("outer radius must exceed the inner one (>= 0).");
  } else if (type == "WEDGE") {
    need(3);
    n.kind = NeighborhoodKind::Wedge;
    n.radius = at(0, "radius");
    n.startAngle = at(1, "start angle");
    n.endAngle = at(2, "end angle");
    if (n.radius < 0) Bad("radius must not be negative.");
  } else {
    Bad("type '" + words[0] + "' is not RECTANGLE, CIRCLE, ANNULUS, WEDGE, IRREGULAR or WEIGHT.");
  }
  return n;
}

// Offsets are whole cells, while distances and angles are measured after scaling by sx and sy. In
// map units a circle on oblong cells therefore spans different numbers of columns and rows.
Kernel BuildKernel(const Neighborhood& n, double cellWidth, double cellHeight) {
  const double sx = n.mapUnits ? std::abs(cellWidth) : 1.0;
  const double sy = n.mapUnits ? std::abs(cellHeight) : 1.0;
  // Written as a negation so that a NaN cell size fails along with 0.
  if (!(sx > 0) || !(sy > 0)) Bad("needs a cell size above 0.");
  Kernel k;
  auto add = [&](int32_t dx, int32_t dy, double w) {
    k.dx.push_back(dx);
    k.dy.push_back(dy);
    k.weight.push_back(w);
  };
  auto box = [&](double cols, double rows) {
    // Compared as doubles, before the casts, so that a huge size is refused rather than
    // overflowing an int32_t. A width of 4 then gives left = 1 and columns -1 to 2.
    if (cols * rows > static_cast<double>(kMaxKernelCells)) Bad("covers more than 4,000,000 cells.");
    k.cols = static_cast<int32_t>(cols);
    k.rows = static_cast<int32_t>(rows);
    // An even size has its extra column to the east and its extra row to the south.
    k.left = (k.cols - 1) / 2;
    k.top = (k.rows - 1) / 2;
  };
  switch (n.kind) {
    case NeighborhoodKind::Rectangle: {
      // A width of 10 map units on cells 4 wide is 2.5 and rounds to 3; a width far below one cell
      // still gives 1.
      box(std::max(1.0, std::round(n.width / sx)), std::max(1.0, std::round(n.height / sy)));
      for (int32_t r = 0; r < k.rows; ++r)
        for (int32_t c = 0; c < k.cols; ++c) add(c - k.left, r - k.top, 1.0);
      break;
    }
    case NeighborhoodKind::Irregular:
    case NeighborhoodKind::Weight: {
      box(n.kernelCols, n.kernelRows);
      for (int32_t r = 0; r < k.rows; ++r)
        for (int32_t c = 0; c < k.cols; ++c) {
          double v = n.kernel[static_cast<size_t>(r) * k.cols + c];
          // A zero cell is no part of the kernel, so NoData beneath it has no effect. The bounding
          // box keeps the file's full size, which sets the tile size of block statistics.
          if (v == 0) continue;
          add(c - k.left, r - k.top, n.kind == NeighborhoodKind::Weight ? v : 1.0);
        }
      k.weighted = n.kind == NeighborhoodKind::Weight;
      break;
    }
    case NeighborhoodKind::Circle:
    case NeighborhoodKind::Annulus:
    case NeighborhoodKind::Wedge: {
      // Cells whose centre lies within the radius of the centre cell's centre
      // (a relative 1e-9 absorbs the rounding of map-unit sizes).
      const double r = n.radius * (1 + 1e-9);
      const double inner = n.innerRadius * (1 + 1e-9);
      const double rx = std::floor(r / sx), ry = std::floor(r / sy);
      // Always odd, with the centre cell in the middle. A wedge gets the box of the whole circle,
      // however narrow it is.
      box(2 * rx + 1, 2 * ry + 1);
      double start = std::fmod(n.startAngle, 360.0), end = std::fmod(n.endAngle, 360.0);
      if (start < 0) start += 360;
      if (end < 0) end += 360;
      // Taken from the raw angles: after the reduction 0 to 360 would read as 0 to 0, leaving just
      // the ray due east.
      const bool full = n.endAngle - n.startAngle >= 360.0;
      for (int32_t dy = -static_cast<int32_t>(ry); dy <= ry; ++dy)
        for (int32_t dx = -static_cast<int32_t>(rx); dx <= rx; ++dx) {
          const double d = std::hypot(dx * sx, dy * sy);
          if (d > r) continue;
          // The inner edge is exclusive: radii 1 and 3 drop the centre and its four side
          // neighbours, but keep the diagonal ones at 1.41.
          if (n.kind == NeighborhoodKind::Annulus && d <= inner) continue;
          // The centre cell has no direction, so it belongs to every wedge without an angle test.
          if (n.kind == NeighborhoodKind::Wedge && (dx != 0 || dy != 0) && !full) {
            // Rows grow southward, so dy is negated to make angles run counterclockwise from east.
            double a = std::atan2(-dy * sy, dx * sx) * 180.0 / std::numbers::pi;
            if (a < 0) a += 360;
            // A wedge across east has its start above its end: 350 to 10 takes angles from 350 up
            // or up to 10.
            const bool in = start <= end ? (a >= start - 1e-9 && a <= end + 1e-9)
                                         : (a >= start - 1e-9 || a <= end + 1e-9);
            if (!in) continue;
          }
          add(dx, dy, 1.0);
        }
      break;
    }
  }
  // Reached by a kernel file of zeros, or by an annulus between cell centres, such as radii 0.2
  // and 0.5 in cells.
  if (k.Size() == 0) Bad("covers no cell.");
  return k;
}

}  // namespace quor::raster
