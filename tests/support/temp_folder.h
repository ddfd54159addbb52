#pragma once
// A scratch folder of the test's own, with a shorthand for paths in it.
#include "tests/support/scratch_folder.h"

#include <string>

namespace gpzu::test {

class TempFolder : public ScratchFolder {
 public:
  TempFolder() : ScratchFolder("gpzu-test") {}
  std::string operator/(const std::string& name) const { return (path() / name).string(); }
};

}  // namespace gpzu::test
