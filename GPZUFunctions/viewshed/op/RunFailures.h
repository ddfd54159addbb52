#pragma once
// How an exception from the grouping and the passes reaches the host: the
// GPU platform's as message 10461 with its texts and code, a standard
// exception as 10462 with its text, anything else as 10463. The caller has already released the groups and the operator, so
// the message can be made after a failed allocation.
#include "platform/win/types.h"

#include <exception>

struct IGPMessageService;
struct IGPMessages;

namespace GPZUViewshed {

// Adds the message of the exception and returns E_FAIL.
HRESULT ReportRunException(std::exception_ptr failure, IGPMessageService* reporter, IGPMessages* messages);

}  // namespace GPZUViewshed
