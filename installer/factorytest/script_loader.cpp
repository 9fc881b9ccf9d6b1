// The test-script loader: the platform's SAX reader parses the script and
// the content handler below turns its elements into states, entries and
// variables.
//
// The text of an element is the text that follows its start tag (or, for
// an element without text of its own, its end tag) up to the next tag: the
// reader may report that text in several runs, which are joined first, so
// the script means the same whichever way the reader splits it. Once taken,
// the text clears the element, so later text up to the next start tag is
// dropped.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "factorytest/arm_handler.h"
#include "platform/base/format.h"
#include "platform/com/object.h"
#include "platform/files/paths.h"
#include "platform/xml/xml.h"

namespace fabrio {
namespace {

enum ScriptElement : int {
  kElNoElement = 0,
  kElStartupState = 1,
  kElState,
  kElEntry,
  kElTag,
  kElMessage,
  kElParametrizedMessage,
  kElTemplate,
  kElMessageParameter,
  kElCommand,
  kElPrompt,
  kElNextState,
  kElDbLog,
  kElStoredProcedure,
  kElName,
  kElParameter,
  kElVariable,
  kElInput,
};

int ScriptElementCode(std::u16string_view localName) {
  static const std::map<std::u16string, int, AsciiNoCaseLess> kScriptElementTable = {
      {u"STARTUPSTATE", kElStartupState},
      {u"STATE", kElState},
      {u"ENTRY", kElEntry},
      {u"TAG", kElTag},
      {u"MESSAGE", kElMessage},
      {u"PARAMETRIZEDMESSAGE", kElParametrizedMessage},
      {u"TEMPLATE", kElTemplate},
      {u"MESSAGEPARAMETER", kElMessageParameter},
      {u"COMMAND", kElCommand},
      {u"PROMPT", kElPrompt},
      {u"NEXTSTATE", kElNextState},
      {u"DBLOG", kElDbLog},
      {u"STOREDPROCEDURE", kElStoredProcedure},
      {u"NAME", kElName},
      {u"PARAMETER", kElParameter},
      {u"VARIABLE", kElVariable},
      {u"INPUT", kElInput},
  };
  const auto found = kScriptElementTable.find(std::u16string(localName));
  return found == kScriptElementTable.end() ? kElNoElement : found->second;
}

// Why the content handler stopped the parse, for the error report of that
// line (the reader itself only says that the handler stopped it).
struct StopReason {
  std::u16string text;
};

struct WorkingEntry {
  std::u16string command;
  std::u16string nextState;
  std::u16string procedure;
  ParameterTable procedureParameters;
  std::u16string message;
  std::u16string templateText;
  ParameterTable messageParameters;
  std::u16string parameterName;  // of the last MESSAGEPARAMETER or PARAMETER
};

struct WorkingState {
  std::u16string name;
  std::u16string prompt;
  std::u16string inputVariable;
  std::vector<WorkingEntry> entries;
};

class CARMmonScriptContentHandler : public platform::ComObject<ISAXContentHandler> {
 public:
  CARMmonScriptContentHandler(ScriptSink* sink, StopReason* reason) : sink_(sink), reason_(reason) {}

  STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
  STDMETHODIMP startDocument() override { return S_OK; }
  STDMETHODIMP endDocument() override {
    TakeText();
    return S_OK;
  }
  STDMETHODIMP startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP skippedEntity(const WCHAR*, int) override { return S_OK; }

  STDMETHODIMP characters(const WCHAR* chars, int length) override {
    text_.append(chars, static_cast<size_t>(length));
    haveText_ = true;
    return S_OK;
  }
  STDMETHODIMP ignorableWhitespace(const WCHAR* chars, int length) override {
    return characters(chars, length);
  }

  STDMETHODIMP startElement(const WCHAR*, int, const WCHAR* localName, int localNameLength, const WCHAR*, int,
                            ISAXAttributes* attributes) override {
    TakeText();
    code_ = ScriptElementCode(std::u16string_view(localName, static_cast<size_t>(localNameLength)));
    switch (code_) {
      case kElState:
        state_ = WorkingState();
        break;
      case kElEntry:
        entry_ = WorkingEntry();
        break;
      case kElParametrizedMessage:
        entry_.messageParameters.clear();
        break;
      case kElStoredProcedure:
        entry_.procedureParameters.clear();
        break;
      case kElMessageParameter:
      case kElParameter: {
        std::u16string name;
        std::u16string type;
        RETURN_IF_FAILED(Attribute(attributes, u"Name", &name));
        RETURN_IF_FAILED(Attribute(attributes, u"Type", &type));
        ParameterTable& table = code_ == kElParameter ? entry_.procedureParameters : entry_.messageParameters;
        table[name] = ParameterRow{VariableTypeFromName(type), std::u16string()};
        entry_.parameterName = name;
        break;
      }
      case kElCommand: {
        // Without NoCR "true" the command ends with a line feed, and a
        // second COMMAND replaces the first; with it, the text goes in
        // front of the command already there.
        std::u16string noCr;
        const bool noCrTrue = SUCCEEDED(Attribute(attributes, u"NoCR", &noCr, /*required=*/false)) &&
                              EqualsAsciiNoCase(noCr, u"true");
        if (!noCrTrue) entry_.command = u"\n";
        break;
      }
      case kElVariable: {
        std::u16string type;
        RETURN_IF_FAILED(Attribute(attributes, u"Name", &variableName_));
        RETURN_IF_FAILED(Attribute(attributes, u"Type", &type));
        variableTypeName_ = type;
        variableType_ = VariableTypeFromName(type);
        break;
      }
      case kElInput:
        RETURN_IF_FAILED(Attribute(attributes, u"Variable", &state_.inputVariable));
        break;
      default:
        break;
    }
    return S_OK;
  }

  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR* localName, int localNameLength, const WCHAR*,
                          int) override {
    TakeText();
    const int code = ScriptElementCode(std::u16string_view(localName, static_cast<size_t>(localNameLength)));
    try {
      switch (code) {
        case kElStartupState:
          sink_->SetStartupState(startupState_);
          break;
        case kElEntry:
          state_.entries.push_back(entry_);
          break;
        case kElVariable: {
          std::unique_ptr<CVariable> variable = CreateVariable(variableType_, variableText_);
          if (!variable) {
            reason_->text = platform::FormatW(u"Unknown type \"%s\" of variable %s",
                                              variableTypeName_.c_str(), variableName_.c_str());
            return E_INVALIDARG;
          }
          sink_->DefineVariable(variableName_, *variable);
          break;
        }
        case kElState:
          BuildState();
          break;
        default:
          break;
      }
    } catch (const wruntime_error& error) {
      reason_->text = error.text();
      return E_INVALIDARG;
    } catch (const std::exception& error) {
      reason_->text = platform::FromUtf8(error.what());
      return E_INVALIDARG;
    }
    return S_OK;
  }

 private:
  // The joined text since the last tag goes to the current element, which
  // it then clears.
  void TakeText() {
    if (!haveText_) return;
    const std::u16string text = std::move(text_);
    text_.clear();
    haveText_ = false;
    const int code = code_;
    code_ = kElNoElement;
    switch (code) {
      case kElStartupState:
        startupState_ = text;
        break;
      case kElTag:
        state_.name = text;
        break;
      case kElMessage:
        entry_.message = text;
        break;
      case kElTemplate:
        entry_.templateText = text;
        break;
      case kElCommand:
        entry_.command = text + entry_.command;
        break;
      case kElPrompt:
      case kElInput:
        state_.prompt = text;
        break;
      case kElNextState:
        entry_.nextState = text;
        break;
      case kElName:
        entry_.procedure = text;
        break;
      case kElVariable:
        variableText_ = text;
        break;
      case kElMessageParameter:
      case kElParameter: {
        ParameterTable& table = code == kElParameter ? entry_.procedureParameters : entry_.messageParameters;
        const auto row = table.find(entry_.parameterName);
        if (row != table.end()) row->second.text = text == u"\n" ? std::u16string() : text;
        break;
      }
      default:
        break;
    }
  }

  HRESULT Attribute(ISAXAttributes* attributes, const char16_t* name, std::u16string* value,
                    bool required = true) {
    const WCHAR* text = nullptr;
    int length = 0;
    const std::u16string_view qName(name);
    const HRESULT hr = attributes ? attributes->getValueFromQName(
                                        qName.data(), static_cast<int>(qName.size()), &text, &length)
                                  : E_INVALIDARG;
    if (FAILED(hr)) {
      if (required) reason_->text = platform::FormatW(u"Attribute %s missing", name);
      return hr;
    }
    value->assign(text, static_cast<size_t>(length));
    return S_OK;
  }

  void BuildState() {
    CARMmonState state(state_.name, state_.prompt, state_.inputVariable);
    for (const WorkingEntry& working : state_.entries) {
      const CARMmonStateEntry entry(working.command, working.nextState, working.procedure,
                                    working.procedureParameters);
      if (!working.message.empty()) {
        state.AddEntry(CARMmonSimpleMessage(working.message), entry);
      } else if (!working.templateText.empty()) {
        state.AddEntry(CARMmonParametrizedMessage(working.templateText, working.messageParameters), entry);
      }
    }
    sink_->AddState(state);
  }

  ScriptSink* sink_;
  StopReason* reason_;
  int code_ = kElNoElement;
  std::u16string text_;
  bool haveText_ = false;
  std::u16string startupState_;
  WorkingState state_;
  WorkingEntry entry_;
  std::u16string variableName_;
  std::u16string variableTypeName_;
  int variableType_ = 0;
  std::u16string variableText_;
};

class CARMmonScriptErrorHandler : public platform::ComObject<ISAXErrorHandler> {
 public:
  explicit CARMmonScriptErrorHandler(StopReason* reason) : reason_(reason) {}

  STDMETHODIMP error(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  STDMETHODIMP ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  STDMETHODIMP fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT) override {
    int line = 0;
    if (locator) locator->getLineNumber(&line);
    std::u16string text = reason_->text.empty() ? std::u16string(message ? message : u"") : reason_->text;
    reason_->text.clear();
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    errors_[line] = std::move(text);
    return S_OK;
  }

  bool HasErrors() const { return !errors_.empty(); }
  std::u16string FormatErrors() const {
    std::u16string out;
    for (const auto& [line, message] : errors_)
      out += platform::FormatW(u"Line # %d, %s\n", line, message.c_str());
    return out;
  }

 private:
  StopReason* reason_;
  std::map<int, std::u16string> errors_;
};

// Why a file could not be read, from the status of the reader's parse of
// it; empty for a status that does not say.
std::u16string ReadFailureReason(HRESULT status) {
  if (status == INET_E_OBJECT_NOT_FOUND) return platform::FromUtf8(std::strerror(ENOENT));
  const auto code = static_cast<std::uint32_t>(status);
  if ((code & 0xFFFF0000u) == static_cast<std::uint32_t>(HRESULT_FROM_ERRNO_BASE)) {
    return platform::FromUtf8(std::strerror(static_cast<int>(code & 0xFFFFu)));
  }
  return {};
}

}  // namespace

void ReadScriptFile(const std::u16string& path, ScriptSink* sink) {
  // Only a file is read: a device or a pipe that a setting names would be
  // read without end (/dev/zero) or wait for a writer that never comes.
  struct stat found {};
  if (::stat(platform::ResolvePath(path).c_str(), &found) == 0 && !S_ISREG(found.st_mode) &&
      !S_ISDIR(found.st_mode)) {
    throw ARMmonException(
        platform::FormatW(u"Failed to load script file %s.\n\nNot a regular file\n", path.c_str()));
  }
  ComPtr<ISAXXMLReader> reader;
  if (FAILED(platform::CreateSaxXmlReader(reader.AddressOf()))) return;
  StopReason reason;
  ComPtr<CARMmonScriptContentHandler> content =
      platform::MakeComObject<CARMmonScriptContentHandler>(sink, &reason);
  ComPtr<CARMmonScriptErrorHandler> errors = platform::MakeComObject<CARMmonScriptErrorHandler>(&reason);
  if (FAILED(reader->putContentHandler(content.Get())) || FAILED(reader->putErrorHandler(errors.Get())))
    return;
  const HRESULT parsed = reader->parseURL(path.c_str());
  reader->putContentHandler(nullptr);
  reader->putErrorHandler(nullptr);
  if (FAILED(parsed)) {
    if (errors->HasErrors()) {
      throw ARMmonException(platform::FormatW(u"Failed to load script file %s.\n\n%s", path.c_str(),
                                              errors->FormatErrors().c_str()));
    }
    // Nothing was parsed: the file could not be read. The reader's status
    // says why, in the system's words.
    const std::u16string reason = ReadFailureReason(parsed);
    if (!reason.empty()) {
      throw ARMmonException(
          platform::FormatW(u"Failed to load script file %s.\n\n%s\n", path.c_str(), reason.c_str()));
    }
    throw ARMmonException(platform::FormatW(u"Failed to load script file %s", path.c_str()));
  }
}

}  // namespace fabrio
