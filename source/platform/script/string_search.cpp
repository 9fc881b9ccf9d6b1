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

// First j in [0, n - m] with t(j + k) == p(k) for every k < m, or -1;
// `t` and `p` read the text and the pattern (forwards or backwards), m > 0.
// Knuth-Morris-Pratt: `border` (m entries) is working memory.
// `skip(i)` gives the first place at or after i where the pattern's first
// unit may be (n when none).
template <typename Text, typename Pattern, typename Skip>
int64_t FirstMatch(Text&& t, size_t n, Pattern&& p, size_t m, uint32_t* border, Skip&& skip, Heap& heap,
                   duk_context* ctx) {
  if (m > n) return -1;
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
  uint32_t local[kShortPattern];
  uint32_t* border = PushBorders(ctx, o.patternBytes, local);
  const uint8_t* text = o.text + start;
  const uint8_t* pattern = o.pattern;
  const int64_t at = FirstMatch([text](size_t i) { return text[i]; }, o.textBytes - start,
                                [pattern](size_t i) { return pattern[i]; }, o.patternBytes, border,
                                [text, n = o.textBytes - start, first = pattern[0]](size_t i) {
                                  const void* at = std::memchr(text + i, first, n - i);
                                  return at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - text) : n;
                                },
                                heap, ctx);
  PopBorders(ctx, o.patternBytes);
  if (at < 0) return -1;
  return static_cast<duk_int_t>(CharOffset(o.text, start + static_cast<size_t>(at), heap, ctx));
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

// Each takes a pattern and a position, and has the length 1 as the
// language's own do.
void PutMethod(duk_context* ctx, const char* name, duk_c_function method) {
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, method, DUK_VARARGS);
  // As the language's own methods are: writable, configurable, not enumerable.
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_get_prop_string(ctx, -1, name);
  duk_push_string(ctx, "name");
  duk_push_string(ctx, name);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  duk_push_string(ctx, "length");
  duk_push_int(ctx, 1);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  duk_pop(ctx);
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
  duk_pop_2(ctx);
}

}  // namespace platform::script
