// The application's element behaviours: which creator the frame's
// behaviour factory uses for each behaviour name.
//
// The frame registers, at every start of a project, the creators of
// "SliderGang", "PresetGang" and "button", and in the editor layout also
// "editbehavior", with its factory. The creators themselves come from the
// page runtime and the page editor: each is put into this process-wide
// table once, when the program starts (module.cpp), so that the frame
// registers whatever the program has; a name without a creator is left out
// of the factory, and its tags then get no behaviour.
//
// Threads: the table may be filled and read from any thread.
#pragma once

#include <string_view>

#include "runtime/behaviour_factory.h"

// The names the frame registers, in its order.
inline constexpr const char16_t* kSliderGangBehaviour = u"SliderGang";
inline constexpr const char16_t* kPresetGangBehaviour = u"PresetGang";
inline constexpr const char16_t* kButtonBehaviour = u"button";
inline constexpr const char16_t* kEditBehaviour = u"editbehavior";

// Sets (or, with a null creator, removes) the creator of `name`.
void SetApplicationBehaviour(std::u16string_view name, BehaviourCreator creator);
bool HasApplicationBehaviour(std::u16string_view name);

// Registers with `factory` the creators the table has for the frame's
// names ("editbehavior" only in the editor layout). Answers how many.
int RegisterFrameBehaviours(CBehaviourFactory* factory, bool editorLayout);
