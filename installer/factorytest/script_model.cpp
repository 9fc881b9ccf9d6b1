#include "factorytest/script_model.h"

#include "factorytest/ado_command.h"
#include "platform/base/format.h"

namespace fabrio {

// ---- Messages ----

std::unique_ptr<CARMmonMessage> CARMmonSimpleMessage::Clone() const {
  return std::make_unique<CARMmonSimpleMessage>(*this);
}

bool CARMmonSimpleMessage::Matches(const std::u16string& line) const {
  return line.size() >= text_.size() && line.compare(0, text_.size(), text_) == 0;
}

CARMmonParametrizedMessage::CARMmonParametrizedMessage(std::u16string_view templateText,
                                                       const ParameterTable& declared)
    : declared_(declared) {
  ReceivedParameters written;
  text_ = SplitParameters(templateText, &written);
  // The template names its parameters, the MESSAGEPARAMETER elements declare
  // them: both lists must be the same names (the values written in the
  // template are only examples).
  bool same = written.size() == declared_.size();
  for (const auto& [name, value] : written) {
    if (!same) break;
    same = declared_.count(name) != 0;
  }
  if (!same) throw ARMmonMessageException(u"Parameters don`t match");
}

std::unique_ptr<CARMmonMessage> CARMmonParametrizedMessage::Clone() const {
  auto copy = std::unique_ptr<CARMmonParametrizedMessage>(new CARMmonParametrizedMessage());
  copy->text_ = text_;
  copy->declared_ = declared_;
  return copy;
}

bool CARMmonParametrizedMessage::GetParameter(const std::u16string& name, int* type,
                                              std::u16string* variable) const {
  const auto found = declared_.find(name);
  if (found == declared_.end()) return false;
  *type = found->second.type;
  *variable = found->second.text;
  return true;
}

// ---- Entries ----

CARMmonStateEntry::CARMmonStateEntry() : nextState_(u"UNDEFINED") {}

CARMmonStateEntry::CARMmonStateEntry(std::u16string command, std::u16string nextState,
                                     std::u16string procedure, ParameterTable procedureParameters)
    : command_(command),
      commandTemplate_(std::move(command)),
      nextState_(std::move(nextState)),
      procedure_(std::move(procedure)),
      procedureParameters_(std::move(procedureParameters)) {}

CARMmonStateEntry::CARMmonStateEntry(const CARMmonStateEntry& other)
    : command_(other.command_),
      commandTemplate_(other.commandTemplate_),
      nextState_(other.nextState_),
      procedure_(other.procedure_),
      procedureParameters_(other.procedureParameters_),
      logCommand_(other.logCommand_ ? std::make_unique<CAdoCommand>(*other.logCommand_) : nullptr) {}

CARMmonStateEntry& CARMmonStateEntry::operator=(const CARMmonStateEntry& other) {
  if (this == &other) return *this;
  CARMmonStateEntry copy(other);
  command_ = std::move(copy.command_);
  commandTemplate_ = std::move(copy.commandTemplate_);
  nextState_ = std::move(copy.nextState_);
  procedure_ = std::move(copy.procedure_);
  procedureParameters_ = std::move(copy.procedureParameters_);
  logCommand_ = std::move(copy.logCommand_);
  return *this;
}

CARMmonStateEntry::~CARMmonStateEntry() = default;

namespace {

bool IsWordSeparator(char16_t c) { return c == u'$' || IsBlank(c); }

// The next word of `text` at or after `from`: its start and length; false
// when only separators are left.
bool NextWord(const std::u16string& text, size_t from, size_t* start, size_t* length) {
  size_t at = from;
  while (at < text.size() && IsWordSeparator(text[at])) ++at;
  if (at >= text.size()) return false;
  size_t end = at;
  while (end < text.size() && !IsWordSeparator(text[end])) ++end;
  *start = at;
  *length = end - at;
  return true;
}

}  // namespace

// Words are separated by "$" and blanks, so "$IP" and a bare "IP" are both
// the word "IP". A word equal to the name without its first character is
// replaced, together with the one separator on each side of it, by the value
// between two spaces, and a line feed is added at the end of the command
// for each replacement: 'echo $IP' LF with IP = 10.0.0.1 becomes
// 'echo  10.0.0.1 ' LF. Scanning goes on right after the inserted value, so
// the value itself is never searched for the name.
//
// The command is built in one pass: the text up to each replaced word is
// copied once, and the line feeds are added at the end. The separator after
// a word that ends the command is the first of the line feeds added so far,
// which then goes as a separator does.
void CARMmonStateEntry::SubstituteVariable(const std::u16string& name, const std::u16string& value) {
  if (name.empty()) return;
  const std::u16string_view bare = std::u16string_view(name).substr(1);
  std::u16string out;
  size_t copied = 0;     // command_ up to here is in out (or dropped)
  size_t lineFeeds = 0;  // to add at the end
  size_t start = 0;
  size_t length = 0;
  size_t p = 0;
  while (NextWord(command_, p, &start, &length)) {
    p = start + length + 1;  // past the word and the separator after it
    if (!EqualsAsciiNoCase(std::u16string_view(command_).substr(start, length), bare)) continue;
    out.append(command_, copied, start - copied);
    // The separator in front of the word goes (none when the word begins
    // the command).
    if (!out.empty()) out.pop_back();
    out += u' ';
    out += value;
    out += u' ';
    if (p <= command_.size()) {
      copied = p;
    } else {
      copied = command_.size();
      if (lineFeeds > 0) --lineFeeds;
    }
    ++lineFeeds;
    p = copied;
    if (out.size() + (command_.size() - copied) + lineFeeds > kMaxCommandLength) {
      throw wruntime_error(platform::FormatW(u"The command is longer than %d characters once %s is put in",
                                             static_cast<int>(kMaxCommandLength), name.c_str()));
    }
  }
  if (lineFeeds == 0) return;
  out.append(command_, copied, std::u16string::npos);
  out.append(lineFeeds, u'\n');
  command_ = std::move(out);
}

bool CARMmonStateEntry::UsesVariable(const std::u16string& name) const {
  if (name.empty()) return false;
  const std::u16string_view bare = std::u16string_view(name).substr(1);
  size_t start = 0;
  size_t length = 0;
  for (size_t p = 0; NextWord(commandTemplate_, p, &start, &length); p = start + length + 1) {
    if (EqualsAsciiNoCase(std::u16string_view(commandTemplate_).substr(start, length), bare)) return true;
  }
  return false;
}

// ---- States ----

CARMmonState::CARMmonState() : name_(u"UNDEFINED") {}

CARMmonState::CARMmonState(std::u16string name, std::u16string prompt, std::u16string inputVariable)
    : name_(std::move(name)), prompt_(std::move(prompt)), inputVariable_(std::move(inputVariable)) {}

CARMmonState::CARMmonState(const CARMmonState& other)
    : name_(other.name_), prompt_(other.prompt_), inputVariable_(other.inputVariable_) {
  for (const auto& [text, slot] : other.entries_) {
    entries_.emplace(text, std::make_pair(slot.first->Clone(), slot.second));
  }
}

CARMmonState& CARMmonState::operator=(const CARMmonState& other) {
  if (this != &other) {
    CARMmonState copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CARMmonState::~CARMmonState() = default;

void CARMmonState::AddEntry(const CARMmonMessage& message, const CARMmonStateEntry& entry) {
  const auto found = entries_.find(message.GetText());
  if (found != entries_.end()) {
    found->second.second = entry;
    return;
  }
  entries_.emplace(message.GetText(), std::make_pair(message.Clone(), entry));
}

bool CARMmonState::Match(std::u16string_view line, CARMmonStateEntry* entry, VariableMap* variables) const {
  ReceivedParameters received;
  const std::u16string rest = SplitParameters(line, &received);
  return Match(rest, received, entry, variables);
}

bool CARMmonState::Match(const std::u16string& rest, const ReceivedParameters& received,
                         CARMmonStateEntry* entry, VariableMap* variables) const {
  for (const auto& [text, slot] : entries_) {
    const CARMmonMessage& message = *slot.first;
    if (!message.Matches(rest)) continue;
    *entry = slot.second;
    const auto* parametrized = dynamic_cast<const CARMmonParametrizedMessage*>(&message);
    if (!parametrized) return true;
    for (const auto& [name, value] : received) {
      int type = 0;
      std::u16string target;
      if (!parametrized->GetParameter(name, &type, &target)) return false;
      std::unique_ptr<CVariable> variable = CreateVariable(type, value);
      if (!variable) return false;
      (*variables)[target] = std::move(variable);
    }
    return true;
  }
  return false;
}

}  // namespace fabrio
