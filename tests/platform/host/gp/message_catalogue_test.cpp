/*
 * Checks the host's message table from three sides: the table as a whole, the lookup of a text by
 * its code, and the filling of numbered insertions. Insertions are tried first on literal texts,
 * where the exact result can be compared, and then through a code of the table.
 */
#include "platform/host/gp/message_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostMessageCatalogue, IsSortedAndUnique) {
  const auto messages = quor::HostMessages();
  ASSERT_FALSE(messages.empty());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i].code);
    EXPECT_GT(messages[i].code, 0);
    ASSERT_NE(messages[i].text, nullptr);
    EXPECT_NE(messages[i].text[0], L'\0');
    if (i > 0) {
      // Strictly less, so one comparison catches both a wrong order and a duplicate code.
      EXPECT_LT(messages[i - 1].code, messages[i].code);
    }
  }
}

TEST(HostMessageCatalogue, LooksUpCodes) {
  for (int32_t code : {110, 10143, 10433, 10509, 999999}) {
    SCOPED_TRACE(code);
    EXPECT_NE(quor::HostMessageText(code), nullptr);
  }
  // Module string ids are not host codes.
  for (int32_t code : {0, -1, 109, 3096, 10144, 1000000}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(quor::HostMessageText(code), nullptr);
  }
  // An unknown code formats to an empty string, where the lookup gives null.
  EXPECT_EQ(quor::FormatHostMessage(3096, {}), L"");
}

TEST(HostMessageCatalogue, FormatsInsertions) {
  const std::vector<std::wstring> none;
  const std::vector<std::wstring> two = {L"Inner radius", L"Outer radius"};
  const std::vector<std::wstring> ten = {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i", L"j"};
  const struct {
    const wchar_t* text;
    // A reference: the vectors above must outlive the table.
    const std::vector<std::wstring>& insertions;
    const wchar_t* expected;
  } cases[] = {
      {L"%1 must be less than %2.", two, L"Inner radius must be less than Outer radius."},
      {L"%2 then %1", two, L"Outer radius then Inner radius"},
      {L"%1, again %1", two, L"Inner radius, again Inner radius"},
      // Missing insertions stay visible, with their type.
      {L"%1 %3 %4!d! end", two, L"Inner radius %3 %4!d! end"},
      {L"%1", none, L"%1"},
      {L"%1!s!: position %2!d!.", two, L"Inner radius: position Outer radius."},
      {L"%10 and %1", ten, L"j and a"},
      {L"100%% of %1", two, L"100% of Inner radius"},
      // printf conversions, %0 and a trailing % are not insertions.
      {L"%s %d %.17g %0 %", two, L"%s %d %.17g %0 %"},
      {L"%1!unclosed", two, L"Inner radius!unclosed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    // The number is read to its last digit: %10 takes the tenth insertion, j, not the first
    // followed by 0. A type between two exclamation marks goes with its insertion, but an unclosed
    // one stays as text.
    EXPECT_EQ(quor::FormatInsertions(c.text, c.insertions), c.expected);
  }
}

TEST(HostMessageCatalogue, FormatsACodesText) {
  const std::vector<std::wstring> labels = {L"Vertical lower angle", L"Vertical upper angle"};
  const std::wstring text = quor::FormatHostMessage(10433, labels);
  const size_t first = text.find(labels[0]);
  const size_t second = text.find(labels[1]);
  ASSERT_NE(first, std::wstring::npos);
  ASSERT_NE(second, std::wstring::npos);
  // The wording is left open; what counts is that both labels appear, in the order given.
  EXPECT_LT(first, second);
  EXPECT_EQ(text.find(L'%'), std::wstring::npos);
}

}  // namespace
