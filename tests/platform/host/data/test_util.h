/*
 * Pulls together the headers the data tests share and wraps CreatePnt's out-parameter, so a point
 * can be made inside an expression.
 */
#pragma once
#include "platform/host/data/error.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

inline quor::ComPtr<IPnt> Pnt(double x, double y) {
  quor::ComPtr<IPnt> p;
  quor::data::CreatePnt(x, y, p.put());
  return p;
}
