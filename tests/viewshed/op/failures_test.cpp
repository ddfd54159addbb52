/*
 * Feeds stored exceptions to ReportRunException and reads back the message it leaves. The call
 * must return E_FAIL and add exactly one message, with one code for standard exceptions and
 * another for a thrown integer.
 */
#include "GPZUFunctions/viewshed/op/RunFailures.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using quor::ComPtr;

TEST(RunFailures, StandardAndOtherExceptions) {
  ComPtr<IUnknown> utilities;
  ASSERT_EQ(quor::host::CreateByClass(quor::host::CLSID_GPUtilities, &utilities), S_OK);
  auto reporter = quor::host::As<IGPMessageService>(utilities.get());
  ASSERT_TRUE(reporter);
  // An exception_ptr lets one table hold exceptions of unrelated types; a null text means that the
  // wording is not checked.
  struct Case {
    std::exception_ptr failure;
    int32_t code;
    const wchar_t* text;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("not enough room for a single batch of sightlines")), 10462,
       L"not enough room for a single batch of sightlines"},
      {std::make_exception_ptr(std::bad_alloc()), 10462, L"bad"},
      // A name outside ASCII in the text is kept as it is, not one byte a letter.
      {std::make_exception_ptr(std::runtime_error("cannot read /data/r\xc3\xa9sum\xc3\xa9.tif")), 10462,
       L"cannot read /data/r\u00e9sum\u00e9.tif"},
      {std::make_exception_ptr(int32_t{-2147467259}), 10463, nullptr},  // a thrown failure code
  };
  for (const Case& c : cases) {
    // A new collection for each case keeps the count of one meaningful.
    auto messages = quor::host::MakeMessages();
    EXPECT_EQ(GPZUViewshed::ReportRunException(c.failure, reporter.get(), messages.get()), E_FAIL);
    const auto m = quor::host::ReadMessages(messages.get());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].code, c.code);
    EXPECT_EQ(m[0].type, 100);
    if (c.text) {
      // A substring match, since the text of bad_alloc varies between standard libraries.
      EXPECT_NE(m[0].text.find(c.text), std::wstring::npos) << m[0].text;
    }
  }
}
