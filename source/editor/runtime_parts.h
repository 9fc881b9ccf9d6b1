// What the page runtime builds into a page's own elements, as the editor
// sees it when it saves a page.
//
// The runtime lays out each lumivane:button, lumivane:presetgang and
// lumivane:slidergang once: it replaces a button's content by its cells (the
// pictures "<id>_img" and "<id>_img_1", the text cell "<id>_txt"), fills a
// gang with its preset buttons or sliders, and marks the element laid out in
// its inline style ("dont_layout: true", with what it worked out: the text
// cell's id, the sliders' track, "background-image: none"). A page whose
// element carries the mark when it is loaded keeps the parts it has (a page
// may supply them itself).
//
// A save writes an element that the runtime laid out while the page was
// edited as the page had it before: without its parts and its marks, a
// button with the text of its text cell as its content. The page's file
// stays in proportion to what its author wrote, and the runtime builds the
// parts afresh whenever the page is shown. Elements whose parts came with
// the page when it was loaded are written as they are.
//
// Threads: the UI thread that owns the documents.
#pragma once

#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/html/dom/dom.h"

enum class RuntimeElementKind { kNone, kButton, kPresetGang, kSliderGang };

// The kind of a namespace element the runtime lays out (lumivane:button,
// ...; the name's letter case ignored); kNone for anything else, a plain
// HTML <button> included.
RuntimeElementKind RuntimeKindOf(const platform::html::Element& element);

// Whether the element is one the runtime laid out: it says so in its inline
// style ("dont_layout: true").
bool IsLaidOutByRuntime(const platform::html::Element& element);

// The runtime elements of the document that are laid out now: called on a
// page as it was loaded, before its behaviours ran, these are the ones whose
// parts came with the page.
std::vector<ComPtr<platform::html::Element>> LaidOutRuntimeElements(const platform::html::Document& document);

// A copy of `document` for saving: every node as it is, except that a
// runtime element laid out by the runtime for which `partsCameWithPage`
// answers false is copied without its parts and marks (as the header says).
// A null `partsCameWithPage` keeps no element's parts. `originals` (may be
// null) receives each copied element with the element it copies.
ComPtr<platform::html::Document> CopyWithoutRuntimeParts(
    const platform::html::Document& document,
    const std::function<bool(const platform::html::Element&)>& partsCameWithPage,
    std::unordered_map<const platform::html::Element*, const platform::html::Element*>* originals = nullptr);
