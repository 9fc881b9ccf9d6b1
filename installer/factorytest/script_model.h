// The model of a test script: states, their entries, the messages an entry
// answers, and the exceptions of loading. The loader (script_loader.cpp)
// builds it from the script's XML; the engine (arm_handler.h) runs it.
//
// A state holds entries keyed by their message's normalised text, tried in
// ascending order of that text: 'ARM' before 'ARMMON>'. A simple message
// matches a line that begins with its text; a parametrized one a line that
// equals its text once the line's '@name=value' values are taken out, and
// stores those values into variables.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "factorytest/errors.h"
#include "factorytest/text_rules.h"
#include "factorytest/variables.h"
#include "platform/com/automation.h"

namespace fabrio {

class CAdoCommand;
class CAdoConnection;

// A failed script load.
class ARMmonException : public wruntime_error {
 public:
  using wruntime_error::wruntime_error;
};

// A TEMPLATE whose parameters differ from the declared ones.
class ARMmonMessageException : public wruntime_error {
 public:
  using wruntime_error::wruntime_error;
};

// The engine's variables by name, ASCII case ignored.
using VariableMap = std::map<std::u16string, std::unique_ptr<CVariable>, AsciiNoCaseLess>;

// A parameter's type code and text: in a message-parameter table the name
// of the variable that receives the value, in a procedure-parameter table a
// literal or (when it contains "$") the name of a variable.
struct ParameterRow {
  int type = 0;
  std::u16string text;
};
using ParameterTable = std::map<std::u16string, ParameterRow, AsciiNoCaseLess>;

// ---- Messages ----

class CARMmonMessage {
 public:
  virtual ~CARMmonMessage() = default;
  // The normalised text.
  virtual const std::u16string& GetText() const = 0;
  virtual std::unique_ptr<CARMmonMessage> Clone() const = 0;
  // `line`: a received line, normalised with its parameter values taken out.
  virtual bool Matches(const std::u16string& line) const = 0;
};

// A MESSAGE: matches the lines that begin with its normalised text.
class CARMmonSimpleMessage : public CARMmonMessage {
 public:
  explicit CARMmonSimpleMessage(std::u16string_view text) : text_(NormaliseText(text)) {}
  const std::u16string& GetText() const override { return text_; }
  std::unique_ptr<CARMmonMessage> Clone() const override;
  bool Matches(const std::u16string& line) const override;

 private:
  std::u16string text_;
};

// A PARAMETRIZEDMESSAGE: a TEMPLATE and its declared parameters (name with
// its "@" → type code and target variable). Raises ARMmonMessageException
// "Parameters don`t match" when the template's '@name=' parameters are not
// exactly the declared ones.
class CARMmonParametrizedMessage : public CARMmonMessage {
 public:
  CARMmonParametrizedMessage(std::u16string_view templateText, const ParameterTable& declared);
  const std::u16string& GetText() const override { return text_; }
  std::unique_ptr<CARMmonMessage> Clone() const override;
  bool Matches(const std::u16string& line) const override { return line == text_; }
  // The declared parameter's type code and target variable; false when the
  // name is not declared.
  bool GetParameter(const std::u16string& name, int* type, std::u16string* variable) const;

 private:
  CARMmonParametrizedMessage() = default;
  std::u16string text_;
  ParameterTable declared_;
};

// ---- Entries and states ----

class CARMmonStateEntry {
 public:
  // The longest command that variables may make: a boot monitor reads a
  // line of a few hundred characters, and values that name other variables
  // (which are put in after them) would otherwise multiply a command's
  // length with each variable.
  static constexpr size_t kMaxCommandLength = 4096;

  CARMmonStateEntry();
  CARMmonStateEntry(std::u16string command, std::u16string nextState, std::u16string procedure,
                    ParameterTable procedureParameters);
  // A copy has its own prepared command, with the same parameter values.
  CARMmonStateEntry(const CARMmonStateEntry& other);
  CARMmonStateEntry& operator=(const CARMmonStateEntry& other);
  ~CARMmonStateEntry();

  const std::u16string& GetNextState() const { return nextState_; }
  const std::u16string& GetCommand() const { return command_; }
  const std::u16string& GetCommandTemplate() const { return commandTemplate_; }
  const std::u16string& GetProcedureName() const { return procedure_; }
  const ParameterTable& GetProcedureParameters() const { return procedureParameters_; }
  // The command to send as bytes (the low 8 bits of each character).
  std::string GetCommandBytes() const { return TextToBytes(command_); }

  // The command back to its template, before variables are put in.
  void ResetCommand() { command_ = commandTemplate_; }
  // Puts the value in place of every command word equal to the name
  // without its "$" (ASCII case ignored); see the .cpp for the exact rule.
  // Inserted text is never looked at again, so a value that contains the
  // name ends the same way as any other.
  void SubstituteVariable(const std::u16string& name, const std::u16string& value);
  // Whether the command template has a word that `name`'s value would be
  // put in place of.
  bool UsesVariable(const std::u16string& name) const;

  // Database logging (database_logging.cpp). PrepareLogCommand prepares the
  // entry's procedure and sets its literal parameters; false when the entry
  // logs nothing. SetLogParameter sets the first parameter (in name order)
  // whose text names the variable; false without a prepared command or such
  // a parameter. ExecuteLog runs the prepared procedure.
  bool PrepareLogCommand(const CAdoConnection& connection);
  bool SetLogParameter(const std::u16string& variable, const VARIANT& value);
  bool HasLogCommand() const { return static_cast<bool>(logCommand_); }
  void ExecuteLog();
  // The prepared command, given (prepared elsewhere) or taken (to run it
  // elsewhere).
  void SetLogCommand(std::unique_ptr<CAdoCommand> command);
  std::unique_ptr<CAdoCommand> TakeLogCommand();

 private:
  std::u16string command_;
  std::u16string commandTemplate_;
  std::u16string nextState_;
  std::u16string procedure_;
  ParameterTable procedureParameters_;
  std::unique_ptr<CAdoCommand> logCommand_;
};

class CARMmonState {
 public:
  CARMmonState();
  CARMmonState(std::u16string name, std::u16string prompt, std::u16string inputVariable);
  CARMmonState(const CARMmonState& other);
  CARMmonState& operator=(const CARMmonState& other);
  CARMmonState(CARMmonState&&) = default;
  CARMmonState& operator=(CARMmonState&&) = default;
  ~CARMmonState();

  const std::u16string& GetName() const { return name_; }
  const std::u16string& GetPrompt() const { return prompt_; }
  const std::u16string& GetInputVariable() const { return inputVariable_; }
  size_t EntryCount() const { return entries_.size(); }

  // Stores a copy of the message with the entry; an entry whose message has
  // the same normalised text takes the new entry's data and keeps its key.
  void AddEntry(const CARMmonMessage& message, const CARMmonStateEntry& entry);

  // Finds the first entry (in ascending normalised message text) whose
  // message matches the line and copies it into *entry. A parametrized
  // message also stores the line's values into the variables, and fails
  // the match on a value it does not declare or cannot type.
  bool Match(std::u16string_view line, CARMmonStateEntry* entry, VariableMap* variables) const;
  // The same on a line already split (SplitParameters): its normalised rest
  // and the values it carries.
  bool Match(const std::u16string& rest, const ReceivedParameters& received, CARMmonStateEntry* entry,
             VariableMap* variables) const;

  // Prepares the logging procedure of every entry.
  void PrepareLogCommands(const CAdoConnection& connection);

  // The entries in their order, for inspection.
  template <typename F>
  void ForEachEntry(F visit) const {
    for (const auto& [text, slot] : entries_) visit(*slot.first, slot.second);
  }
  // The same, to change them.
  template <typename F>
  void ForEachEntryToChange(F visit) {
    for (auto& [text, slot] : entries_) visit(slot.second);
  }

 private:
  std::u16string name_;
  std::u16string prompt_;
  std::u16string inputVariable_;
  std::map<std::u16string, std::pair<std::unique_ptr<CARMmonMessage>, CARMmonStateEntry>> entries_;
};

// State names are equal when their normalised texts are: ' B OOT ' is 'boot'.
struct StateNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return NormaliseText(a) < NormaliseText(b);
  }
};

}  // namespace fabrio
