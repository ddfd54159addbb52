// The names offered for a name that names nothing: near spellings first,
// then names sharing the given part, a few at most, never a far name.
#include "platform/host/gp/nearest_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quor::host::ListOfNames;
using quor::host::NearestNames;

const std::vector<std::wstring> kNames = {L"Slope",     L"Aspect",   L"Plus",           L"Minus",
                                          L"FocalFlow", L"Filter",   L"FocalStatistics", L"BlockStatistics",
                                          L"ZonalStatistics", L"CellStatistics", L"LineStatistics", L"PointStatistics",
                                          L"Con",       L"Contour"};

TEST(NearestNames, NearSpellingsThenSharedPartsAndNothingFar) {
  struct Case {
    std::wstring given;
    std::vector<std::wstring> want;
  } cases[] = {
      {L"slope", {L"Slope"}},                              // case alone
      {L"Slpoe", {L"Slope"}},                              // neighbours swapped: one edit
      {L"Slop", {L"Slope"}},
      {L"Minsu", {L"Minus"}},
      {L"Contuor", {L"Contour"}},                          // two edits in seven letters
      {L"Cn", {L"Con"}},                                   // one edit even for a short name
      {L"Focal", {L"FocalFlow", L"FocalStatistics"}},      // held in them, the closer in length first
      {L"FocalStatistic", {L"FocalStatistics"}},
      {L"Zonal", {L"ZonalStatistics"}},
      {L"PlusTool", {L"Plus"}},                            // holds a name
      {L"Qwerty", {}},
      {L"", {}},
      {L"xy", {}},                                         // too short to share a part
  };
  for (const auto& c : cases) EXPECT_EQ(NearestNames(c.given, kNames), c.want) << std::string(c.given.begin(), c.given.end());
}

TEST(NearestNames, AtMostTheAskedNumber) {
  EXPECT_EQ(NearestNames(L"Statistics", kNames).size(), 5u);
  EXPECT_EQ(NearestNames(L"Statistics", kNames, 2).size(), 2u);
}

TEST(NearestNames, ListReadsAsText) {
  EXPECT_EQ(ListOfNames({}), L"");
  EXPECT_EQ(ListOfNames({L"a"}), L"a");
  EXPECT_EQ(ListOfNames({L"a", L"b"}), L"a or b");
  EXPECT_EQ(ListOfNames({L"a", L"b", L"c"}), L"a, b or c");
}

}  // namespace
