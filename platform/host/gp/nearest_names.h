#pragma once
// The names a mistyped name most likely meant, for a "did you mean" hint
// instead of a list of every choice.
#include <cstddef>
#include <string>
#include <vector>

namespace quor::host {

// The names near `given`, without regard to case: a few edits away (a swap
// of two neighbouring letters is one edit, and none much farther than the
// nearest), or holding it, or held in it. Nearest first, at most `most`;
// empty when none is near.
std::vector<std::wstring> NearestNames(const std::wstring& given, const std::vector<std::wstring>& names,
                                       size_t most = 5);

// "a, b or c".
std::wstring ListOfNames(const std::vector<std::wstring>& names);

}  // namespace quor::host
