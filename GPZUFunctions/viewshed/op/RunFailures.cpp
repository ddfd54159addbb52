#include "GPZUFunctions/viewshed/op/RunFailures.h"

#include "GPZUFunctions/viewshed/cpu/PassSettings.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/services.h"
#include "platform/tessel/gpu/gpu.h"
#include "platform/win/sysinfo.h"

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
  } catch (const ZuGP::Sight::SightLineAlloc& e) {
    // The sight lines may take half the memory the run has: say which limit
    // that was and how to raise it.
    std::wstring text = Widen(e.what());
    const char* limit = std::getenv("GPZU_MEMORY_LIMIT_MB");
    if (limit && quor::MemoryLimitBytes(limit))
      text += L" The run's memory was limited to " + Widen(limit) +
              L" MiB by the setting GPZU_MEMORY_LIMIT_MB; the sight lines may take half of it. Raise or unset "
              L"GPZU_MEMORY_LIMIT_MB to allow more.";
    else
      text += L" The sight lines may take half of the memory available to the run (" +
              std::to_wstring(ZuGP::Sight::DefaultPoolBudget() >> 20) + L" MiB now).";
    if (reporter) reporter->AddMessage1(quorGPMessageTypeError, 10462, BString(text.c_str()), messages);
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
