#include "GPZUFunctions/viewshed/op/RunFailures.h"

#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/services.h"
#include "platform/tessel/gpu/gpu.h"

#include <string>

namespace GPZUViewshed {

namespace {

// Exception texts are UTF-8, as the names they carry are; the C locale's
// conversion would spell every letter outside ASCII as two others.
std::wstring Widen(const char* text) { return text ? quor::FromUtf8Lossy(text) : std::wstring(); }

}  // namespace

HRESULT ReportRunException(std::exception_ptr failure, IGPMessageService* reporter, IGPMessages* messages) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const Zu::GPU::GpuException& e) {
    // Not a standard exception: its texts and code are what says why.
    if (reporter) {
      BString format;
      reporter->GetMessageText(10461, format.put());
      const std::wstring insertions[] = {Widen(e.Message().c_str()), Widen(e.Detail().c_str()),
                                         std::to_wstring(e.Code())};
      const std::wstring text = quor::FormatInsertions(format.view(), insertions);
      reporter->AddTextMessage(quorGPMessageTypeError, 10461, BString(text.c_str()), messages);
    }
    return E_FAIL;
  } catch (const std::exception& e) {
    if (reporter) reporter->AddMessage1(quorGPMessageTypeError, 10462, BString(Widen(e.what()).c_str()), messages);
    return E_FAIL;
  } catch (...) {
  }
  if (reporter) reporter->AddMessage(quorGPMessageTypeError, 10463, messages);
  return E_FAIL;
}

}  // namespace GPZUViewshed
