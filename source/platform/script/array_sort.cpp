#include "platform/script/array_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/script/heap.h"

namespace platform::script {
namespace {

// One element's text, for the sort without a compare function.
struct TextKey {
  const char* text;  // the runtime's bytes (CESU-8), kept alive by the strings array
  uint32_t length;
  uint32_t index;  // where its value is in the values array
};

// Byte order of the runtime's strings is code unit order, which is how the
// language compares strings.
bool TextBefore(const TextKey& a, const TextKey& b) {
  const int c = std::memcmp(a.text, b.text, std::min(a.length, b.length));
  return c != 0 ? c < 0 : a.length < b.length;
}

// Bottom-up merge sort of a[0, n) through scratch[0, n): stable, and every
// loop bounded by n whatever `before` answers.
template <typename T, typename Before>
void MergeSort(T* a, T* scratch, size_t n, Before&& before) {
  T* from = a;
  T* to = scratch;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      // Runs already in order (a sorted array, a sorted part) need no compares but this one.
      if (mid < hi && !before(from[mid], from[mid - 1])) {
        std::copy(from + lo, from + hi, to + lo);
        continue;
      }
      while (i < mid && j < hi) to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + n, a);
}

// Working memory from the runtime's heap, so that the heap limit holds it.
template <typename T>
T* PushScratch(duk_context* ctx, size_t count) {
  return static_cast<T*>(duk_push_fixed_buffer(ctx, std::max<size_t>(count, 1) * sizeof(T)));
}

duk_ret_t ArraySort(duk_context* ctx) {
  Heap& heap = HeapOf(ctx);
  // [compareFn]
  constexpr duk_idx_t kCompare = 0;
  duk_set_top(ctx, 1);
  duk_push_this(ctx);
  duk_to_object(ctx, -1);
  const duk_idx_t object = duk_get_top_index(ctx);
  duk_get_prop_string(ctx, object, "length");
  const uint32_t length = duk_to_uint32(ctx, -1);
  duk_pop(ctx);
  if (length > 0x7FFFFFFFu) duk_range_error(ctx, "invalid length");

  // 1. The elements once each: the values that are not undefined, how many
  //    are undefined, and where the last element is (holes go to the end).
  duk_push_array(ctx);
  const duk_idx_t values = duk_get_top_index(ctx);
  uint32_t count = 0;
  uint32_t undefinedCount = 0;
  int64_t last = -1;
  for (uint32_t k = 0; k < length; ++k) {
    heap.BuiltInStep(ctx);
    if (!duk_get_prop_index(ctx, object, k)) {
      duk_pop(ctx);
      continue;
    }
    last = k;
    if (duk_is_undefined(ctx, -1)) {
      ++undefinedCount;
      duk_pop(ctx);
    } else {
      duk_put_prop_index(ctx, values, count++);
    }
  }

  // 2. Their order, as indices into the values.
  uint32_t* order = PushScratch<uint32_t>(ctx, count);
  if (duk_is_undefined(ctx, kCompare)) {
    // Each value as a string once; the strings array keeps them alive.
    duk_push_array(ctx);
    const duk_idx_t strings = duk_get_top_index(ctx);
    TextKey* keys = PushScratch<TextKey>(ctx, count);
    for (uint32_t i = 0; i < count; ++i) {
      heap.BuiltInStep(ctx);
      duk_get_prop_index(ctx, values, i);
      duk_to_string(ctx, -1);
      duk_put_prop_index(ctx, strings, i);
    }
    for (uint32_t i = 0; i < count; ++i) {
      duk_get_prop_index(ctx, strings, i);
      duk_size_t bytes = 0;
      const char* text = duk_get_lstring(ctx, -1, &bytes);
      keys[i] = TextKey{text, static_cast<uint32_t>(bytes), i};
      duk_pop(ctx);
    }
    TextKey* scratch = PushScratch<TextKey>(ctx, count);
    MergeSort(keys, scratch, count, [&](const TextKey& a, const TextKey& b) {
      heap.BuiltInStep(ctx);
      return TextBefore(a, b);
    });
    for (uint32_t i = 0; i < count; ++i) order[i] = keys[i].index;
  } else {
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    uint32_t* scratch = PushScratch<uint32_t>(ctx, count);
    MergeSort(order, scratch, count, [&](uint32_t a, uint32_t b) {
      heap.BuiltInStep(ctx);
      duk_dup(ctx, kCompare);
      duk_get_prop_index(ctx, values, a);
      duk_get_prop_index(ctx, values, b);
      duk_call(ctx, 2);
      const double result = duk_to_number(ctx, -1);
      duk_pop(ctx);
      return result < 0;
    });
  }

  // 3. Back into the object: the values in order, the undefined ones, and
  //    no element past them.
  for (uint32_t i = 0; i < count; ++i) {
    heap.BuiltInStep(ctx);
    duk_get_prop_index(ctx, values, order[i]);
    duk_put_prop_index(ctx, object, i);
  }
  const uint32_t filled = count + undefinedCount;
  for (uint32_t i = count; i < filled; ++i) {
    heap.BuiltInStep(ctx);
    duk_push_undefined(ctx);
    duk_put_prop_index(ctx, object, i);
  }
  for (int64_t k = filled; k <= last; ++k) {
    heap.BuiltInStep(ctx);
    duk_del_prop_index(ctx, object, static_cast<duk_uarridx_t>(k));
  }
  duk_dup(ctx, object);
  return 1;
}

}  // namespace

void InstallArraySort(duk_context* ctx, duk_idx_t global) {
  global = duk_normalize_index(ctx, global);
  duk_get_prop_string(ctx, global, "Array");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_push_string(ctx, "sort");
  duk_push_c_function(ctx, ArraySort, 1);
  // As the language's own methods are: writable, configurable, not enumerable.
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_get_prop_string(ctx, -1, "sort");
  duk_push_string(ctx, "name");
  duk_push_string(ctx, "sort");
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  duk_pop_3(ctx);
}

}  // namespace platform::script
