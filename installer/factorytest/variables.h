// The typed variables of a test script: named values whose text goes into
// the commands sent to the boot monitor and whose value goes into the
// parameters of the logging procedures.
//
//   std::unique_ptr<CVariable> v = CreateVariable(VariableTypeFromName(u"integer"), u" 12x");
//   v->GetText();   // "12"
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/ptr.h"

namespace fabrio {

class CVariable {
 public:
  virtual ~CVariable() = default;
  virtual std::u16string GetText() const = 0;
  virtual ComVariant GetValue() const = 0;
  virtual std::unique_ptr<CVariable> Clone() const = 0;
  virtual void SetText(std::u16string_view text) = 0;
};

// A 32-bit signed integer: "%d", VT_I4.
class CLongVariable : public CVariable {
 public:
  explicit CLongVariable(long value = 0) : value_(value) {}
  std::u16string GetText() const override;
  ComVariant GetValue() const override;
  std::unique_ptr<CVariable> Clone() const override;
  void SetText(std::u16string_view text) override;
  long Value() const { return value_; }

 private:
  long value_;
};

// A double: "%f", VT_R8.
class CFloatVariable : public CVariable {
 public:
  explicit CFloatVariable(double value = 0) : value_(value) {}
  std::u16string GetText() const override;
  ComVariant GetValue() const override;
  std::unique_ptr<CVariable> Clone() const override;
  void SetText(std::u16string_view text) override;

 private:
  double value_;
};

// A flag: "TRUE" or "FALSE", VT_UI1 holding 1 or 0.
class CBooleanVariable : public CVariable {
 public:
  explicit CBooleanVariable(bool value = false) : value_(value) {}
  std::u16string GetText() const override;
  ComVariant GetValue() const override;
  std::unique_ptr<CVariable> Clone() const override;
  void SetText(std::u16string_view text) override;

 private:
  bool value_;
};

// A text: itself, VT_BSTR.
class CStringVariable : public CVariable {
 public:
  explicit CStringVariable(std::u16string value = {}) : value_(std::move(value)) {}
  std::u16string GetText() const override { return value_; }
  ComVariant GetValue() const override;
  std::unique_ptr<CVariable> Clone() const override;
  void SetText(std::u16string_view text) override { value_ = std::u16string(text); }

 private:
  std::u16string value_;
};

// Where the date and time variables read the local time; tests put a fixed
// time in place of the system's.
using LocalTimeSource = std::function<std::tm()>;
std::tm SystemLocalTime();

// The current local date, "%d %m %Y"; its value is VT_DATE of the current
// local date and time. Read at every call; SetText does nothing.
class CCurrentDateVariable : public CVariable {
 public:
  explicit CCurrentDateVariable(LocalTimeSource source = SystemLocalTime) : source_(std::move(source)) {}
  std::u16string GetText() const override;
  ComVariant GetValue() const override;
  std::unique_ptr<CVariable> Clone() const override;
  void SetText(std::u16string_view) override {}

 private:
  LocalTimeSource source_;
};

// The current local time, "%H %M %S"; otherwise as CCurrentDateVariable.
class CCurrentTimeVariable : public CVariable {
 public:
  explicit CCurrentTimeVariable(LocalTimeSource source = SystemLocalTime) : source_(std::move(source)) {}
  std::u16string GetText() const override;
  ComVariant GetValue() const override;
  std::unique_ptr<CVariable> Clone() const override;
  void SetText(std::u16string_view) override {}

 private:
  LocalTimeSource source_;
};

// Type codes of the script's type names.
enum VariableType : int {
  kUnknownType = 0,
  kIntegerType = 1,
  kFloatType = 2,
  kBooleanType = 3,
  kStringType = 4,
};

// "INTEGER" 1, "FLOAT" 2, "BOOLEAN" 3, "STRING" 4 (ASCII case ignored); 0
// for any other name.
int VariableTypeFromName(std::u16string_view name);

// A new variable of the type read from the text; null for an unknown code.
std::unique_ptr<CVariable> CreateVariable(int typeCode, std::u16string_view text);

// The boolean reading of a text: "TRUE" 1, "FALSE" 0 (ASCII case ignored),
// otherwise whether its integer reading is not 0.
bool ReadBoolean(std::u16string_view text);

// The start values of the built-in "$SerialNumber" and "$BoxNumber" from the
// stored numbers: the serial number one more, 1 past 99999999; the box
// number one more, kept to 8 bits. Computed in 64 bits, so that any stored
// 32-bit number gives a number in range.
long NextSerialNumber(long stored);
long NextBoxNumber(long stored);

// VT_DATE of a broken-down local time (days since 30 December 1899, the
// time of day as the fraction).
double LocalTimeToDate(const std::tm& time);

}  // namespace fabrio
