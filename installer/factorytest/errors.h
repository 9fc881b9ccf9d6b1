// The factory utility's failures. Everything the utility reports is an
// exception derived from wruntime_error (a text for the operator, kept as
// wide text; what() gives it in UTF-8) or a ComError, the failure of a
// database call, which carries a status code and, when the database said
// why, its description. Both are caught where the user interface starts an
// operation, shown in an error box, and the status line then says
// "Not Ready".
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/base/strings.h"
#include "platform/com/hresult.h"

namespace fabrio {

class wruntime_error : public std::runtime_error {
 public:
  explicit wruntime_error(const std::u16string& text)
      : std::runtime_error(platform::ToUtf8(text)), text_(text) {}
  const std::u16string& text() const noexcept { return text_; }

 private:
  std::u16string text_;
};

// A failed call into the database (a connection that cannot be opened, a
// procedure whose parameters cannot be discovered, an execution the server
// refuses). The description is the server's or driver's own text; without
// one the code's message is shown (FormatComError).
class ComError : public std::exception {
 public:
  ComError(HRESULT code, std::u16string description)
      : code_(code), description_(std::move(description)), narrow_(platform::ToUtf8(description_)) {}
  HRESULT code() const noexcept { return code_; }
  bool HasDescription() const noexcept { return !description_.empty(); }
  const std::u16string& Description() const noexcept { return description_; }
  const char* what() const noexcept override { return narrow_.c_str(); }

 private:
  HRESULT code_;
  std::u16string description_;
  std::string narrow_;
};

}  // namespace fabrio
