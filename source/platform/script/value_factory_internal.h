// What the value factory's two halves share (value_factory.cpp makes and
// stores values, value_factory_read.cpp reads them): the views they may use
// and the runtime's text. Internal to platform/script.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/script/heap.h"
#include "platform/script/script_object.h"

namespace platform::value_factory {

// The view behind `object` and its heap, when the view may be used here and
// now: a script object of this thread's heap, still connected.
script::ScriptObject* UsableView(IUnknown* object, std::shared_ptr<script::Heap>* heap);
// The context in which C++ works on the view's engine now.
duk_context* ContextFor(script::Heap& heap, script::ScriptObject* view);
// Whether a failed call into the runtime failed for want of memory or time,
// after which nothing more can be done in it now: the failure, or S_OK.
HRESULT RuntimeCannotGoOn(const script::ScriptErrorInfo& error, bool outOfCppMemory);

// The runtime's text (see platform/script/heap.h).
using script::AppendRuntimeText;
using script::AssignTextAt;
// Text for the runtime, appended, from UTF-8 (well formed, as a parser
// hands it out): the same bytes, but a character past U+FFFF as its
// surrogate pair.
void AppendRuntimeText(std::string_view text, std::string* out);
// The canonical decimal text of an array index (0 to 2^32 - 2, no leading
// zeros): such a name and the index are the same key.
bool ArrayIndexName(std::u16string_view name, uint32_t* index);
bool ArrayIndexName(std::string_view name, uint32_t* index);
void AssignIndexName(uint32_t index, std::u16string* name);

}  // namespace platform::value_factory
