#include "platform/registry/hive_format.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <utility>

#include "platform/base/strings.h"

namespace platform::registry {
namespace {

constexpr std::string_view kFormatName = "lumivane-registry";
constexpr std::string_view kHeader = "lumivane-registry 1";
constexpr std::string_view kEnd = "end";

// Type numbers as the registry API defines them (registry.h).
constexpr DWORD kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7;

bool NameLess(const Key& k, std::u16string_view name) { return CompareNoCase(k.name, name) < 0; }

// ---- text escapes ----

bool IsHexUnit(char16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What follows a '%' that the reader would take for an escape. Any other '%'
// stands for itself, which keeps "%HOME%" readable.
bool LooksLikeEscape(std::u16string_view next) {
  if (next.size() >= 2 && IsHexUnit(next[0]) && IsHexUnit(next[1])) return true;
  return next.size() >= 5 && next[0] == 'u' && IsHexUnit(next[1]) && IsHexUnit(next[2]) &&
         IsHexUnit(next[3]) && IsHexUnit(next[4]);
}

// `keyName`: a name on a key line, where a backslash separates the names
// of a path and so is escaped within one ("%5C"); elsewhere it stands for
// itself.
void AppendEscaped(std::string* out, std::u16string_view text, bool keyName = false) {
  char buf[8];
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool pair = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) {
      *out += ToUtf8(text.substr(i, 2));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      std::snprintf(buf, sizeof buf, "%%u%04X", static_cast<unsigned>(c));
      *out += buf;
    } else if (c < 0x20 || c == 0x7F || c == '"' || (keyName && c == '\\') ||
               (c == '%' && LooksLikeEscape(text.substr(i + 1)))) {
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned>(c));
      *out += buf;
    } else {
      *out += ToUtf8(text.substr(i, 1));
    }
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::u16string* out) {
  out->clear();
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '%') continue;
    *out += FromUtf8(text.substr(start, i - start));
    if (i == text.size()) break;
    unsigned value = 0;
    size_t digits = 2, at = i + 1;
    if (at < text.size() && text[at] == 'u') {
      digits = 4;
      ++at;
    }
    bool escape = at + digits <= text.size();
    for (size_t k = 0; escape && k < digits; ++k) {
      int h = Hex(text[at + k]);
      escape = h >= 0;
      value = value * 16 + static_cast<unsigned>(h);
    }
    if (!escape) {
      start = i;  // a plain '%'
      continue;
    }
    out->push_back(static_cast<char16_t>(value));
    i = at + digits - 1;
    start = at + digits;
  }
  return true;
}

// ---- value data ----

std::u16string Units(const std::string& data) {
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                     (static_cast<unsigned char>(data[2 * i + 1]) << 8));
  }
  return units;
}

std::string Bytes(std::u16string_view units) {
  std::string data;
  data.reserve(units.size() * 2);
  for (char16_t u : units) {
    data.push_back(static_cast<char>(u & 0xFF));
    data.push_back(static_cast<char>(u >> 8));
  }
  return data;
}

// The string of a REG_SZ value whose bytes are exactly that string and one
// terminator; false for any other bytes.
bool AsString(const std::string& data, std::u16string* text) {
  if (data.size() < 2 || data.size() % 2) return false;
  std::u16string units = Units(data);
  if (units.back() != 0 || units.find(u'\0') != units.size() - 1) return false;
  units.pop_back();
  *text = std::move(units);
  return true;
}

bool AsMultiString(const std::string& data, std::vector<std::u16string>* strings) {
  if (data.size() < 6 || data.size() % 2) return false;
  std::u16string units = Units(data);
  if (units[units.size() - 1] != 0 || units[units.size() - 2] != 0) return false;
  strings->clear();
  size_t start = 0;
  while (start < units.size() - 1) {
    size_t end = units.find(u'\0', start);
    if (end == start) return false;  // an empty string would end the list early
    strings->push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

void AppendHex(std::string* out, const std::string& data) {
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char b : data) {
    out->push_back(kDigits[b >> 4]);
    out->push_back(kDigits[b & 15]);
  }
}

void AppendValue(std::string* out, const Value& v) {
  out->push_back('"');
  AppendEscaped(out, v.name);
  *out += "\"=";
  std::u16string text;
  std::vector<std::u16string> strings;
  if ((v.type == kSz || v.type == kExpandSz) && AsString(v.data, &text)) {
    *out += v.type == kSz ? "sz:\"" : "expand_sz:\"";
    AppendEscaped(out, text);
    out->push_back('"');
  } else if (v.type == kMultiSz && AsMultiString(v.data, &strings)) {
    *out += "multi_sz:";
    for (size_t i = 0; i < strings.size(); ++i) {
      *out += i ? ",\"" : "\"";
      AppendEscaped(out, strings[i]);
      out->push_back('"');
    }
  } else if (v.type == kDword && v.data.size() == 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.data.data());
    *out += "dword:" + std::to_string(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24));
  } else {
    *out += v.type == kBinary ? "hex:" : "hex(" + std::to_string(v.type) + "):";
    AppendHex(out, v.data);
  }
  out->push_back('\n');
}

// Every key below `root`, each before its subkeys, with one stack entry per
// level instead of recursion.
void AppendKeys(std::string* out, const Key& root) {
  struct Level {
    const Key* key;
    size_t next;        // the subkey to write next
    size_t pathLength;  // of the key's own path in `path`
  };
  std::vector<Level> levels{{&root, 0, 0}};
  std::string path;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.key->subkeys.size()) {
      levels.pop_back();
      continue;
    }
    const Key& sub = level.key->subkeys[level.next++];
    path.resize(level.pathLength);
    if (!path.empty()) path.push_back('\\');
    AppendEscaped(&path, sub.name, /*keyName=*/true);
    *out += '[';
    *out += path;
    *out += "]\n";
    for (const Value& v : sub.values) AppendValue(out, v);
    levels.push_back({&sub, 0, path.size()});
  }
}

// ---- parsing ----

// A quoted string at the start of `text`; the rest follows it.
bool TakeQuoted(std::string_view* text, std::u16string* value) {
  if (text->empty() || text->front() != '"') return false;
  size_t close = text->find('"', 1);
  if (close == std::string_view::npos || !Unescape(text->substr(1, close - 1), value)) return false;
  text->remove_prefix(close + 1);
  return true;
}

bool TakePrefix(std::string_view* text, std::string_view prefix) {
  if (text->substr(0, prefix.size()) != prefix) return false;
  text->remove_prefix(prefix.size());
  return true;
}

bool ParseHex(std::string_view text, std::string* data) {
  if (text.size() % 2) return false;
  data->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = Hex(text[i]), lo = Hex(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    data->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

bool ParseDecimal(std::string_view text, unsigned long long max, unsigned long long* value) {
  if (text.empty() || text.size() > 10) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(c - '0');
  }
  return *value <= max;
}

bool ParseValue(std::string_view line, Value* v) {
  if (!TakeQuoted(&line, &v->name) || !TakePrefix(&line, "=")) return false;
  std::u16string text;
  const bool expand = TakePrefix(&line, "expand_sz:");
  if (expand || TakePrefix(&line, "sz:")) {
    if (!TakeQuoted(&line, &text) || !line.empty()) return false;
    v->type = expand ? kExpandSz : kSz;
    v->data = Bytes(text) + std::string(2, '\0');
    return true;
  }
  if (TakePrefix(&line, "multi_sz:")) {
    std::u16string all;
    do {
      if (!TakeQuoted(&line, &text) || text.empty()) return false;
      all += text;
      all.push_back(u'\0');
    } while (TakePrefix(&line, ","));
    if (!line.empty()) return false;
    all.push_back(u'\0');
    v->type = kMultiSz;
    v->data = Bytes(all);
    return true;
  }
  unsigned long long number = 0;
  if (TakePrefix(&line, "dword:")) {
    if (!ParseDecimal(line, 0xFFFFFFFFull, &number)) return false;
    v->type = kDword;
    v->data.clear();
    for (int i = 0; i < 4; ++i) v->data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    return true;
  }
  if (TakePrefix(&line, "hex:")) {
    v->type = kBinary;
    return ParseHex(line, &v->data);
  }
  if (TakePrefix(&line, "hex(")) {
    size_t close = line.find("):");
    if (close == std::string_view::npos || !ParseDecimal(line.substr(0, close), 0xFFFFFFFFull, &number)) {
      return false;
    }
    v->type = static_cast<DWORD>(number);
    return ParseHex(line.substr(close + 2), &v->data);
  }
  return false;
}

}  // namespace

Key::Key(const Key& other) : name(other.name), values(other.values) {
  // The keys whose subkeys are still to be copied.
  std::vector<std::pair<const Key*, Key*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    // Sized once, so the pointers kept in `pending` stay good.
    to->subkeys.resize(from->subkeys.size());
    for (size_t i = 0; i < from->subkeys.size(); ++i) {
      to->subkeys[i].name = from->subkeys[i].name;
      to->subkeys[i].values = from->subkeys[i].values;
      if (!from->subkeys[i].subkeys.empty()) pending.emplace_back(&from->subkeys[i], &to->subkeys[i]);
    }
  }
}

Key& Key::operator=(const Key& other) {
  if (this != &other) *this = Key(other);
  return *this;
}

Key::~Key() {
  // The subkeys of each key below are taken from it before it goes, so
  // none goes with subkeys of its own.
  std::vector<std::vector<Key>> pending;
  if (!subkeys.empty()) pending.push_back(std::move(subkeys));
  while (!pending.empty()) {
    std::vector<Key> keys = std::move(pending.back());
    pending.pop_back();
    for (Key& key : keys) {
      if (!key.subkeys.empty()) pending.push_back(std::move(key.subkeys));
    }
  }
}

bool Key::operator==(const Key& o) const {
  std::vector<std::pair<const Key*, const Key*>> pending{{this, &o}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (a->name != b->name || a->values != b->values || a->subkeys.size() != b->subkeys.size()) return false;
    for (size_t i = 0; i < a->subkeys.size(); ++i) pending.emplace_back(&a->subkeys[i], &b->subkeys[i]);
  }
  return true;
}

Key* Key::FindSubkey(std::u16string_view n) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), n, NameLess);
  return it != subkeys.end() && CompareNoCase(it->name, n) == 0 ? &*it : nullptr;
}

const Key* Key::FindSubkey(std::u16string_view n) const { return const_cast<Key*>(this)->FindSubkey(n); }

Key& Key::AddSubkey(std::u16string n) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), n, NameLess);
  it = subkeys.insert(it, Key());
  it->name = std::move(n);
  return *it;
}

bool Key::RemoveSubkey(std::u16string_view n) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), n, NameLess);
  if (it == subkeys.end() || CompareNoCase(it->name, n) != 0) return false;
  subkeys.erase(it);
  return true;
}

Value* Key::FindValue(std::u16string_view n) {
  // The few values of most keys are searched; a key with more has them in
  // the index.
  constexpr size_t kValuesSearched = 8;
  if (values.size() <= kValuesSearched) {
    for (Value& v : values) {
      if (EqualsNoCase(v.name, n)) return &v;
    }
    return nullptr;
  }
  // Values taken out by hand leave the index behind: it is made anew.
  if (!valueIndex_ || valueIndex_->covered > values.size()) valueIndex_ = std::make_unique<ValueIndex>();
  ValueIndex& index = *valueIndex_;
  if (index.covered == 0) index.positions.reserve(values.size());
  for (; index.covered < values.size(); ++index.covered)
    index.positions.emplace(HashNoCase(values[index.covered].name), index.covered);
  const auto [first, last] = index.positions.equal_range(HashNoCase(n));
  for (auto it = first; it != last; ++it) {
    if (it->second < values.size() && EqualsNoCase(values[it->second].name, n)) return &values[it->second];
  }
  return nullptr;
}

bool Key::SetValue(Value value) {
  if (Value* old = FindValue(value.name)) {
    if (old->name == value.name && old->type == value.type && old->data == value.data) return false;
    *old = std::move(value);
    return true;
  }
  values.push_back(std::move(value));
  return true;
}

bool Key::RemoveValue(std::u16string_view n) {
  Value* found = FindValue(n);
  if (!found) return false;
  values.erase(values.begin() + (found - values.data()));
  // The values after it moved down one place.
  valueIndex_.reset();
  return true;
}

const Value* Key::FindValue(std::u16string_view n) const { return const_cast<Key*>(this)->FindValue(n); }

std::string FormatHive(const Key& root) {
  std::string out;
  out += kHeader;
  out +=
      "\n; One hive of the registry, written whole by the programs that use it.\n"
      "; Keys in brackets, each followed by its values. Inside quotes %XX and %uXXXX\n"
      "; escape '\"', control characters, unpaired surrogates and a '%' that would\n"
      "; look like an escape; in a key's name a backslash that belongs to the name\n"
      "; is %5C.\n";
  for (const Value& v : root.values) AppendValue(&out, v);
  AppendKeys(&out, root);
  out += kEnd;
  out += '\n';
  return out;
}

bool ParseHive(std::string_view text, Key* root, std::string* error) {
  // Keys are numbered as they are met, the root 0, and found again through
  // a hashed index of (parent, name): a sorted insert of each key among its
  // siblings, or a search of a key's values for each value line, would cost
  // the square of their number. Siblings are put in name order once, at the
  // end; a key's values are found through its own index (FindValue).
  struct ParsedKey {
    Key key;                      // its name and values
    size_t parent = 0;            // its parent's number
    std::vector<size_t> subkeys;  // their numbers, in file order
  };
  std::deque<ParsedKey> keys(1);
  // Mixed to the last bit: the table takes the low bits of it.
  auto subkeyHash = [](size_t parent, std::u16string_view name) {
    std::uint64_t h = HashNoCase(name) ^ (static_cast<std::uint64_t>(parent) * 0x9E3779B97F4A7C15u);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 33);
  };
  // Key numbers by subkeyHash, in a table of open addressing (a key line
  // looks up each name of its path; a node-based map's chains cost a miss
  // of the cache each). Number 0, the root's, marks a free slot.
  struct Slot {
    std::uint64_t hash;
    size_t number;
  };
  std::vector<Slot> slots(1024, Slot{0, 0});
  size_t used = 0;
  auto grow = [&] {
    std::vector<Slot> old(slots.size() * 2, Slot{0, 0});
    old.swap(slots);
    for (const Slot& slot : old) {
      if (!slot.number) continue;
      size_t at = slot.hash & (slots.size() - 1);
      while (slots[at].number) at = (at + 1) & (slots.size() - 1);
      slots[at] = slot;
    }
  };
  // The names of the last key line as written, with the keys they led to:
  // a key line mostly starts with the path of the one before.
  std::vector<std::pair<std::string_view, size_t>> lastPath;
  size_t current = 0;
  bool firstLine = true, headerSeen = false, ended = false;
  size_t lineNumber = 0;
  auto fail = [&](const char* why) {
    *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };

  while (!text.empty()) {
    ++lineNumber;
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // Indented or with trailing blanks, as a hand-edited line may be.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == ';') continue;

    if (ended) return fail("text after the end line");
    if (firstLine) {
      firstLine = false;
      if (line == kHeader) {
        headerSeen = true;
        continue;
      }
      if (line.substr(0, kFormatName.size()) == kFormatName)
        return fail("a hive file of another format version");
    }
    if (line == kEnd) {
      ended = true;
    } else if (line.front() == '[') {
      if (line.size() < 3 || line.back() != ']') return fail("malformed key line");
      std::string_view path = line.substr(1, line.size() - 2);
      current = 0;
      for (size_t depth = 0;; ++depth) {
        size_t sep = path.find('\\');
        const std::string_view written = path.substr(0, sep);
        if (depth < lastPath.size() && lastPath[depth].first == written) {
          current = lastPath[depth].second;
        } else {
          std::u16string name;
          if (!Unescape(written, &name) || name.empty()) return fail("malformed key name");
          // The first spelling of a name is the key's.
          const std::uint64_t hash = subkeyHash(current, name);
          size_t found = 0;
          size_t at = hash & (slots.size() - 1);
          for (; slots[at].number; at = (at + 1) & (slots.size() - 1)) {
            const ParsedKey& candidate = keys[slots[at].number];
            if (slots[at].hash == hash && candidate.parent == current &&
                EqualsNoCase(candidate.key.name, name)) {
              found = slots[at].number;
              break;
            }
          }
          if (!found) {
            found = keys.size();
            slots[at] = Slot{hash, found};
            if (++used * 2 > slots.size()) grow();
            keys[current].subkeys.push_back(found);
            ParsedKey& added = keys.emplace_back();
            added.key.name = std::move(name);
            added.parent = current;
          }
          current = found;
          lastPath.resize(depth);
          lastPath.emplace_back(written, current);
        }
        if (sep == std::string_view::npos) break;
        path.remove_prefix(sep + 1);
      }
    } else {
      Value v;
      if (!ParseValue(line, &v)) return fail("malformed value line");
      // A value set again keeps its place and takes the new name and data.
      keys[current].key.SetValue(std::move(v));
    }
  }
  // A file the programs wrote ends with its end line; without it, it was
  // cut short. A hand-written file without the header needs none.
  if (headerSeen && !ended) return fail("the file is cut short (no end line)");

  slots = {};
  // A key is met after its parent, so going from the last to the first
  // finds each key's subkeys complete when it takes them in.
  struct Folded {
    size_t at, size, number;
  };
  std::u16string folded;
  std::vector<Folded> order;
  for (size_t n = keys.size(); n-- > 0;) {
    std::vector<size_t>& subkeys = keys[n].subkeys;
    // A file the programs wrote has them in order already; otherwise they
    // are sorted by their names folded once into one buffer, which compare
    // as plain text in the order CompareNoCase gives.
    auto byName = [&](size_t a, size_t b) { return CompareNoCase(keys[a].key.name, keys[b].key.name) < 0; };
    if (!std::is_sorted(subkeys.begin(), subkeys.end(), byName)) {
      folded.clear();
      order.clear();
      for (size_t sub : subkeys) {
        const std::u16string& name = keys[sub].key.name;
        order.push_back({folded.size(), name.size(), sub});
        for (char16_t c : name) {
          folded.push_back(c < 0x80 ? static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c)
                                    : ToLowerChar(c));
        }
      }
      auto text = [&](const Folded& f) { return std::u16string_view(folded.data() + f.at, f.size); };
      std::sort(order.begin(), order.end(),
                [&](const Folded& a, const Folded& b) { return text(a) < text(b); });
      for (size_t i = 0; i < order.size(); ++i) subkeys[i] = order[i].number;
    }
    Key& key = keys[n].key;
    key.subkeys.reserve(subkeys.size());
    for (size_t sub : subkeys) key.subkeys.push_back(std::move(keys[sub].key));
    subkeys = {};
  }
  *root = std::move(keys[0].key);
  return true;
}

}  // namespace platform::registry
