#include "platform/host/gp/nearest_names.h"

#include <algorithm>
#include <cwctype>
#include <tuple>

namespace quor::host {

namespace {

std::wstring Lower(const std::wstring& s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t EditDistance(const std::wstring& a, const std::wstring& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

}  // namespace

std::vector<std::wstring> NearestNames(const std::wstring& given, const std::vector<std::wstring>& names, size_t most) {
  const std::wstring want = Lower(given);
  if (want.empty()) return {};
  // A third of the name may be wrong, one letter at least, three at most.
  const size_t allowed = std::clamp<size_t>(want.size() / 3, 1, 3);
  // Rank: edits first; a name that only holds the given one (or is held in
  // it, being half its length at least) after every near spelling, the
  // closer in length the sooner.
  std::vector<std::tuple<size_t, size_t, std::wstring>> near;
  size_t best = allowed;
  for (const auto& name : names) {
    const std::wstring low = Lower(name);
    if (low.empty()) continue;
    const size_t edits = EditDistance(want, low);
    const size_t lengthGap = low.size() > want.size() ? low.size() - want.size() : want.size() - low.size();
    if (edits <= allowed) {
      near.emplace_back(edits, 0, name);
      best = std::min(best, edits);
    } else if ((want.size() >= 3 && low.find(want) != std::wstring::npos) ||
               (2 * low.size() >= want.size() && low.size() >= 3 && want.find(low) != std::wstring::npos)) {
      near.emplace_back(allowed + 1, lengthGap, name);
    }
  }
  // A spelling much farther than the nearest one is no likely meaning.
  near.erase(std::remove_if(near.begin(), near.end(),
                            [&](const auto& n) { return std::get<0>(n) <= allowed && std::get<0>(n) > best + 1; }),
             near.end());
  std::sort(near.begin(), near.end());
  std::vector<std::wstring> out;
  for (const auto& n : near) {
    if (out.size() >= most) break;
    if (std::find(out.begin(), out.end(), std::get<2>(n)) == out.end()) out.push_back(std::get<2>(n));
  }
  return out;
}

std::wstring ListOfNames(const std::vector<std::wstring>& names) {
  std::wstring t;
  for (size_t i = 0; i < names.size(); ++i) t += (i == 0 ? L"" : i + 1 == names.size() ? L" or " : L", ") + names[i];
  return t;
}

}  // namespace quor::host
