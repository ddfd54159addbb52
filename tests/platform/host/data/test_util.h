#pragma once
#include "platform/host/data/error.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A folder of its own per test, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() { EXPECT_EQ(quor::data::MakeTempFolder("", "host_data_test_", &path), S_OK); }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline quor::ComPtr<IPnt> Pnt(double x, double y) {
  quor::ComPtr<IPnt> p;
  quor::data::CreatePnt(x, y, p.put());
  return p;
}

inline std::string SharedData(const std::string& name) { return std::string(GPZU_SHARED_DATA_DIR) + "/" + name; }
