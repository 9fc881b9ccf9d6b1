/*
 * The frame's side of the console: a password check, a line evaluation and a configuration read
 * over the objects library's objects. Each comes twice, the overload on the Global object fetching
 * Security or Config and handing it to the one on the bare object. Any failure on the way ends in
 * the neutral answer (0, kNothing, an empty variant), never an error.
 */
#include "frame/telnet_host.h"

#include "common/dispatch_helpers.h"
#include "objects/security/security.h"

namespace {

// Only the administrator may use the console; which pass code is his is
// the project's user data.
constexpr char16_t kConsoleUser[] = u"admin";

}  // namespace

LONG CheckConsolePassword(IUnknown* security, const std::u16string& password) {
  if (!security) return 0;
  ComPtr<ITPSecurity2> check = ComPtr<ITPSecurity2>::QueryFrom(security);
  if (!check) return 0;
  LONG result = 0;
  ComBSTR user(kConsoleUser);
  ComBSTR typed(password);
  // A failed call answers 0 even when it wrote result, so only a call that succeeds can log a
  // client on.
  if (FAILED(check->CheckPassword(user.Get(), typed.Get(), &result))) return 0;
  return result;
}

LONG CheckConsolePassword(IGlobal* global, const std::u16string& password) {
  if (!global) return 0;
  ComPtr<IDispatch> security;
  if (FAILED(global->get_Security(security.AddressOf()))) return 0;
  return CheckConsolePassword(security.Get(), password);
}

TelnetLineResult EvaluateConsoleLine(IDispatch* engineGlobal, const std::u16string& line) {
  TelnetLineResult outcome;
  if (!engineGlobal) return outcome;
  ComVariant result;
  if (!CallMethodByName2(engineGlobal, u"eval", ComVariant(std::u16string_view(line)), ComVariant(u"unsafe"),
                         &result)) {
    return outcome;
  }
  ComVariant text;
  if (result.vt == VT_BSTR) {
    text = result;
  } else if (FAILED(VariantChangeType(&text, &result, 0, VT_BSTR))) {
    outcome.kind = TelnetLineResult::Kind::kNoText;
    return outcome;
  }
  outcome.kind = TelnetLineResult::Kind::kText;
  if (text.bstrVal) outcome.text.assign(text.bstrVal, SysStringLen(text.bstrVal));
  return outcome;
}

ComVariant ReadConfigValue(IDispatch* config, const std::u16string& name, VARTYPE type) {
  ComVariant value;
  if (!config || !GetPropertyByName(config, name.c_str(), &value)) return ComVariant();
  // Read as VT_I4, the string "2323" becomes 2323; "abc" fails to convert and stays a string,
  // which TelnetPortFromConfig then takes as port 23.
  if (type != VT_VARIANT && value.vt != VT_EMPTY && value.vt != type) {
    ComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, type))) value = converted;
  }
  return value;
}

ComVariant ReadConfigValue(IGlobal* global, const std::u16string& name, VARTYPE type) {
  if (!global) return ComVariant();
  ComPtr<IDispatch> config;
  if (FAILED(global->get_Config(config.AddressOf())) || !config) return ComVariant();
  return ReadConfigValue(config.Get(), name, type);
}
