// Upgrade Page: rebuilds the editable elements of a page of an older element
// generation with the current markup. Buttons of the old generation are
// divs with an old button class (IsOldButtonClass); they become
// lumivane:button elements, made by the button's property handler from
// what it reads from the div. Every other editable element is rebuilt by its
// own handler; plain divs stay as they are.
//
// Threads: the UI thread that owns the document.
#pragma once

#include <functional>
#include <memory>

#include "platform/html/interfaces.h"
#include "properties/element_handler.h"

struct PageUpgradeParts {
  // Which elements the editor edits as a whole.
  std::function<bool(IHTMLElement* element)> isEditable;
  // The handler the editor gives an element (loaded); null for none.
  std::function<std::unique_ptr<CPropertyHandler>(IHTMLElement* element)> createHandler;
};

// Answers how many elements were rebuilt. `environment` is the one the
// handlers are made with.
int UpgradePage(IHTMLDocument2* document, const PropertyEnvironment& environment,
                const PageUpgradeParts& parts);
