#pragma once
// The one exception that carries a call's result across code that reports
// by exception: the HRESULT, and the message id the tool shows for it (0
// when the text alone says it). Caught where a result is handed back.
#include "platform/com/types.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quor {

class ResultError : public std::runtime_error {
 public:
  ResultError(HRESULT code, const std::string& what, uint32_t messageId = 0)
      : std::runtime_error(what), code_(FAILED(code) ? code : E_FAIL), messageId_(messageId) {}
  HRESULT code() const { return code_; }
  uint32_t messageId() const { return messageId_; }

 private:
  HRESULT code_;
  uint32_t messageId_;
};

}  // namespace quor
