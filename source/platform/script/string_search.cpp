#include "platform/script/string_search.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/script/heap.h"

namespace platform::script {
namespace {

bool IsLeadByte(uint8_t b) { return (b & 0xC0) != 0x80; }

// Byte offset of character `cpos` of text[0, n) (n when past its end).
size_t ByteOffset(const uint8_t* text, size_t n, size_t cpos, Heap& heap, duk_context* ctx) {
  size_t chars = 0;
  for (size_t i = 0; i < n; ++i) {
    heap.BuiltInStep(ctx);
    if (IsLeadByte(text[i])) {
      if (chars == cpos) return i;
      ++chars;
    }
  }
  return n;
}

// Characters that start in text[0, bpos).
size_t CharOffset(const uint8_t* text, size_t bpos, Heap& heap, duk_context* ctx) {
  size_t chars = 0;
  for (size_t i = 0; i < bpos; ++i) {
    heap.BuiltInStep(ctx);
    chars += IsLeadByte(text[i]) ? 1 : 0;
  }
  return chars;
}

// The table of the Knuth-Morris-Pratt search of pattern p (m > 0 units):
// border[i] is the length of the longest proper border of p[0, i].
template <typename Pattern>
void BuildBorders(Pattern&& p, size_t m, uint32_t* border, Heap& heap, duk_context* ctx) {
  border[0] = 0;
  for (size_t i = 1, k = 0; i < m; ++i) {
    heap.BuiltInStep(ctx);
    while (k > 0 && p(i) != p(k)) {
      heap.BuiltInStep(ctx);
      k = border[k - 1];
    }
    if (p(i) == p(k)) ++k;
    border[i] = static_cast<uint32_t>(k);
  }
}

// First j in [0, n - m] with t(j + k) == p(k) for every k < m, or -1;
// `t` and `p` read the text and the pattern (forwards or backwards), m > 0,
// and `border` is the pattern's table (BuildBorders).
// `skip(i)` gives the first place at or after i where the pattern's first
// unit may be (n when none).
template <typename Text, typename Pattern, typename Skip>
int64_t Scan(Text&& t, size_t n, Pattern&& p, size_t m, const uint32_t* border, Skip&& skip, Heap& heap,
             duk_context* ctx) {
  if (m > n) return -1;
  for (size_t i = 0, k = 0; i < n; ++i) {
    heap.BuiltInStep(ctx);
    if (k == 0 && (i = skip(i)) >= n) break;
    while (k > 0 && t(i) != p(k)) {
      heap.BuiltInStep(ctx);
      k = border[k - 1];
    }
    if (t(i) == p(k)) ++k;
    if (k == m) return static_cast<int64_t>(i + 1 - m);
  }
  return -1;
}

template <typename Text, typename Pattern, typename Skip>
int64_t FirstMatch(Text&& t, size_t n, Pattern&& p, size_t m, uint32_t* border, Skip&& skip, Heap& heap,
                   duk_context* ctx) {
  if (m > n) return -1;
  BuildBorders(p, m, border, heap, ctx);
  return Scan(t, n, p, m, border, skip, heap, ctx);
}

// Byte offset of the first match of pattern[0, m) (m > 0, its table built)
// in text[from, n), or -1.
int64_t NextMatch(const uint8_t* text, size_t n, size_t from, const uint8_t* pattern, size_t m,
                  const uint32_t* border, Heap& heap, duk_context* ctx) {
  const uint8_t* rest = text + from;
  const size_t left = n - from;
  const int64_t at =
      Scan([rest](size_t i) { return rest[i]; }, left, [pattern](size_t i) { return pattern[i]; }, m, border,
           [rest, left, first = pattern[0]](size_t i) {
             const void* at = std::memchr(rest + i, first, left - i);
             return at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - rest) : left;
           },
           heap, ctx);
  return at < 0 ? -1 : at + static_cast<int64_t>(from);
}

// The text (`this` as a string, pushed) and the pattern (argument 0 as a string).
struct Operands {
  const uint8_t* text;
  size_t textBytes;
  size_t textChars;
  const uint8_t* pattern;
  size_t patternBytes;
};

// `refuseRegExp`: a regular expression as the pattern is a TypeError (includes).
Operands ReadOperands(duk_context* ctx, bool refuseRegExp = false) {
  duk_push_this(ctx);
  if (duk_is_null_or_undefined(ctx, -1)) duk_type_error(ctx, "not object coercible");
  Operands o{};
  o.text = reinterpret_cast<const uint8_t*>(duk_to_lstring(ctx, -1, &o.textBytes));
  o.textChars = duk_get_length(ctx, -1);
  if (refuseRegExp && duk::IsRegExp(ctx, 0)) duk_type_error(ctx, "invalid input");
  o.pattern = reinterpret_cast<const uint8_t*>(duk_to_lstring(ctx, 0, &o.patternBytes));
  return o;
}

// The argument at `index` as an integer (NaN as 0), clamped to [0, max].
duk_int_t ClampedInteger(duk_context* ctx, duk_idx_t index, duk_int_t max) {
  const double value = duk_to_number(ctx, index);
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(max)) return max;
  return static_cast<duk_int_t>(value);  // truncated, as ToInteger does
}

// The search's table: a short pattern's on the stack, a long one's from the
// runtime's heap (pushed; PopBorders lets it go).
constexpr size_t kShortPattern = 64;

uint32_t* PushBorders(duk_context* ctx, size_t m, uint32_t (&local)[kShortPattern]) {
  if (m <= kShortPattern) return local;
  return static_cast<uint32_t*>(duk_push_fixed_buffer(ctx, m * sizeof(uint32_t)));
}

void PopBorders(duk_context* ctx, size_t m) {
  if (m > kShortPattern) duk_pop(ctx);
}

// Character position of the first match at or after character `from`, or -1.
duk_int_t SearchForward(duk_context* ctx, const Operands& o, duk_int_t from) {
  if (o.patternBytes == 0) return from;
  Heap& heap = HeapOf(ctx);
  const size_t start = ByteOffset(o.text, o.textBytes, static_cast<size_t>(from), heap, ctx);
  if (o.patternBytes > o.textBytes - start) return -1;
  uint32_t local[kShortPattern];
  uint32_t* border = PushBorders(ctx, o.patternBytes, local);
  const uint8_t* pattern = o.pattern;
  BuildBorders([pattern](size_t i) { return pattern[i]; }, o.patternBytes, border, heap, ctx);
  const int64_t at = NextMatch(o.text, o.textBytes, start, o.pattern, o.patternBytes, border, heap, ctx);
  PopBorders(ctx, o.patternBytes);
  if (at < 0) return -1;
  return static_cast<duk_int_t>(CharOffset(o.text, static_cast<size_t>(at), heap, ctx));
}

duk_ret_t IndexOf(duk_context* ctx) {
  duk_set_top(ctx, 2);
  const Operands o = ReadOperands(ctx);
  const duk_int_t from = ClampedInteger(ctx, 1, static_cast<duk_int_t>(o.textChars));
  duk_push_int(ctx, SearchForward(ctx, o, from));
  return 1;
}

duk_ret_t Includes(duk_context* ctx) {
  duk_set_top(ctx, 2);
  const Operands o = ReadOperands(ctx, /*refuseRegExp=*/true);
  const duk_int_t from = ClampedInteger(ctx, 1, static_cast<duk_int_t>(o.textChars));
  duk_push_boolean(ctx, SearchForward(ctx, o, from) >= 0);
  return 1;
}

duk_ret_t LastIndexOf(duk_context* ctx) {
  duk_set_top(ctx, 2);
  const Operands o = ReadOperands(ctx);
  const duk_int_t chars = static_cast<duk_int_t>(o.textChars);
  duk_to_number(ctx, 1);
  const duk_int_t from = duk_is_nan(ctx, 1) ? chars : ClampedInteger(ctx, 1, chars);
  if (o.patternBytes == 0) {
    duk_push_int(ctx, from);
    return 1;
  }
  Heap& heap = HeapOf(ctx);
  // The last match that starts at or before the byte of character `from`:
  // the first match of the reversed pattern in the text before its end,
  // read backwards.
  const size_t start = ByteOffset(o.text, o.textBytes, static_cast<size_t>(from), heap, ctx);
  const size_t end = o.textBytes - start >= o.patternBytes ? start + o.patternBytes : o.textBytes;
  uint32_t local[kShortPattern];
  uint32_t* border = PushBorders(ctx, o.patternBytes, local);
  const uint8_t* text = o.text;
  const uint8_t* pattern = o.pattern;
  const size_t m = o.patternBytes;
  const int64_t at = FirstMatch([text, end](size_t i) { return text[end - 1 - i]; }, end,
                                [pattern, m](size_t i) { return pattern[m - 1 - i]; }, m, border,
                                [](size_t i) { return i; }, heap, ctx);
  PopBorders(ctx, o.patternBytes);
  if (at < 0) {
    duk_push_int(ctx, -1);
    return 1;
  }
  const size_t match = end - static_cast<size_t>(at) - m;
  duk_push_int(ctx, static_cast<duk_int_t>(CharOffset(o.text, match, heap, ctx)));
  return 1;
}

// The runtime's own method, kept on ours: a regular expression as the
// pattern goes there (its matcher looks at the time itself).
constexpr char kRuntimesMethod[] = "\xFFlvRuntimes";

duk_ret_t CallRuntimes(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, kRuntimesMethod);
  duk_push_this(ctx);
  duk_dup(ctx, 0);
  duk_dup(ctx, 1);
  duk_call_method(ctx, 2);
  return 1;
}

// `this` as a string, pushed (at index 2 after the two arguments).
const uint8_t* PushText(duk_context* ctx, size_t* bytes) {
  duk_push_this(ctx);
  if (duk_is_null_or_undefined(ctx, -1)) duk_type_error(ctx, "not object coercible");
  return reinterpret_cast<const uint8_t*>(duk_to_lstring(ctx, -1, bytes));
}

// split(separator, limit) with a string (or any other value but a regular
// expression) as the separator. As the runtime does: the limit is taken
// (ToUint32) before the separator turns into text, and a limit of 0 gives
// no pieces without turning it; an empty separator splits between the
// characters (an empty text gives no pieces then); a separator that is not
// found gives the whole text.
duk_ret_t Split(duk_context* ctx) {
  duk_set_top(ctx, 2);
  if (duk::IsRegExp(ctx, 0)) return CallRuntimes(ctx);
  size_t n = 0;
  const uint8_t* text = PushText(ctx, &n);
  constexpr duk_idx_t kResult = 3;
  duk_push_array(ctx);
  const uint32_t limit = duk_is_undefined(ctx, 1) ? 0xFFFFFFFFu : duk_to_uint32(ctx, 1);
  if (limit == 0) return 1;
  if (duk_is_undefined(ctx, 0)) {
    duk_dup(ctx, 2);
    duk_put_prop_index(ctx, kResult, 0);
    return 1;
  }
  size_t m = 0;
  const auto* separator = reinterpret_cast<const uint8_t*>(duk_to_lstring(ctx, 0, &m));
  Heap& heap = HeapOf(ctx);
  uint32_t pieces = 0;
  // Pushes text[from, to) as the next piece: false once the limit is reached.
  auto piece = [&](size_t from, size_t to) {
    heap.BuiltInStep(ctx);
    duk_push_lstring(ctx, reinterpret_cast<const char*>(text + from), to - from);
    duk_put_prop_index(ctx, kResult, pieces);
    return ++pieces < limit;
  };
  size_t last = 0;  // where the piece after the last match starts
  if (m == 0) {
    if (n == 0) return 1;
    for (size_t i = 1; i < n; ++i) {
      heap.BuiltInStep(ctx);
      if (!IsLeadByte(text[i])) continue;
      if (!piece(last, i)) return 1;
      last = i;
    }
  } else if (m <= n) {
    uint32_t local[kShortPattern];
    uint32_t* border = PushBorders(ctx, m, local);
    BuildBorders([separator](size_t i) { return separator[i]; }, m, border, heap, ctx);
    for (int64_t at; (at = NextMatch(text, n, last, separator, m, border, heap, ctx)) >= 0;) {
      if (!piece(last, static_cast<size_t>(at))) {
        duk_set_top(ctx, kResult + 1);
        return 1;
      }
      last = static_cast<size_t>(at) + m;
    }
    duk_set_top(ctx, kResult + 1);
  }
  piece(last, n);
  return 1;
}

// memcpy, for lengths that may be 0 (with a null buffer then).
void Copy(uint8_t* to, const uint8_t* from, size_t bytes) {
  if (bytes) std::memcpy(to, from, bytes);
}

// Writes (when `out` is given) and measures the replacement string
// repl[0, r) with its patterns expanded for a match of text[at, end) in
// text[0, n): "$$" is a "$", "$&" the match, "$`" what precedes it, "$'"
// what follows it; any other "$" stands for itself (a string pattern has
// no captures, so "$1" too).
size_t Expand(const uint8_t* repl, size_t r, const uint8_t* text, size_t n, size_t at, size_t end,
              uint8_t* out, Heap& heap, duk_context* ctx) {
  size_t size = 0;
  auto put = [&](const uint8_t* from, size_t bytes) {
    if (out) Copy(out + size, from, bytes);
    size += bytes;
  };
  for (size_t i = 0; i < r; ++i) {
    heap.BuiltInStep(ctx);
    if (repl[i] != '$' || i + 1 == r) {
      put(repl + i, 1);
      continue;
    }
    switch (repl[i + 1]) {
      case '$':
        put(repl + i, 1);
        break;
      case '&':
        put(text + at, end - at);
        break;
      case '`':
        put(text, at);
        break;
      case '\'':
        put(text + end, n - end);
        break;
      default:
        put(repl + i, 1);
        continue;
    }
    ++i;
  }
  return size;
}

// replace(pattern, replacement) with a string (or any other value but a
// regular expression) as the pattern: its first occurrence is replaced by
// the replacement string (its patterns expanded), or by what the
// replacement function returns, called with the match, its position and
// the text. The pattern turns into text before the replacement does.
duk_ret_t Replace(duk_context* ctx) {
  duk_set_top(ctx, 2);
  if (duk::IsRegExp(ctx, 0)) return CallRuntimes(ctx);
  size_t n = 0;
  const uint8_t* text = PushText(ctx, &n);
  size_t m = 0;
  const auto* pattern = reinterpret_cast<const uint8_t*>(duk_to_lstring(ctx, 0, &m));
  const bool byFunction = duk_is_function(ctx, 1);
  size_t r = 0;
  const uint8_t* repl = byFunction ? nullptr : reinterpret_cast<const uint8_t*>(duk_to_lstring(ctx, 1, &r));
  Heap& heap = HeapOf(ctx);
  int64_t found = m == 0 ? 0 : -1;
  if (m > 0 && m <= n) {
    uint32_t local[kShortPattern];
    uint32_t* border = PushBorders(ctx, m, local);
    BuildBorders([pattern](size_t i) { return pattern[i]; }, m, border, heap, ctx);
    found = NextMatch(text, n, 0, pattern, m, border, heap, ctx);
    PopBorders(ctx, m);
  }
  if (found < 0) {
    duk_set_top(ctx, 3);
    return 1;
  }
  const auto at = static_cast<size_t>(found);
  const size_t end = at + m;
  if (byFunction) {
    duk_dup(ctx, 1);
    duk_dup(ctx, 0);
    duk_push_uint(ctx, static_cast<duk_uint_t>(CharOffset(text, at, heap, ctx)));
    duk_dup(ctx, 2);
    duk_call(ctx, 3);
    repl = reinterpret_cast<const uint8_t*>(duk_to_lstring(ctx, -1, &r));
  }
  // Measured first, so that a replacement too large for the heap is
  // refused before any of it is written.
  const size_t middle = byFunction ? r : Expand(repl, r, text, n, at, end, nullptr, heap, ctx);
  auto* out = static_cast<uint8_t*>(duk_push_fixed_buffer(ctx, at + middle + (n - end)));
  Copy(out, text, at);
  if (byFunction) {
    Copy(out + at, repl, r);
  } else {
    Expand(repl, r, text, n, at, end, out + at, heap, ctx);
  }
  Copy(out + at + middle, text + end, n - end);
  duk_buffer_to_string(ctx, -1);
  return 1;
}

// Our method `name` in place of the runtime's on the object on top, with the
// runtime's `length`; `keepRuntimes`: the runtime's own goes with it.
void PutMethod(duk_context* ctx, const char* name, duk_c_function method, int length = 1,
               bool keepRuntimes = false) {
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, method, DUK_VARARGS);
  if (keepRuntimes) {
    duk_get_prop_string(ctx, -3, name);
    duk_put_prop_literal(ctx, -2, kRuntimesMethod);
  }
  duk_push_string(ctx, "name");
  duk_push_string(ctx, name);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  duk_push_string(ctx, "length");
  duk_push_int(ctx, length);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  // As the language's own methods are: writable, configurable, not enumerable.
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
}

}  // namespace

void InstallStringSearch(duk_context* ctx, duk_idx_t global) {
  global = duk_normalize_index(ctx, global);
  duk_get_prop_string(ctx, global, "String");
  duk_get_prop_string(ctx, -1, "prototype");
  PutMethod(ctx, "indexOf", IndexOf);
  PutMethod(ctx, "lastIndexOf", LastIndexOf);
  const bool hasIncludes = duk_has_prop_string(ctx, -1, "includes");
  if (hasIncludes) PutMethod(ctx, "includes", Includes);
  PutMethod(ctx, "split", Split, 2, /*keepRuntimes=*/true);
  PutMethod(ctx, "replace", Replace, 2, /*keepRuntimes=*/true);
  duk_pop_2(ctx);
}

}  // namespace platform::script
