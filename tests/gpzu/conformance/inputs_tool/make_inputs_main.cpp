// Writes the conformance suite's inputs into a folder, for trying a tool's
// case by hand: conformance_inputs DIR
#include "tests/gpzu/conformance/inputs.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: conformance_inputs DIR\n");
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    gpzu::conformance::MakeInputs(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "conformance_inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
