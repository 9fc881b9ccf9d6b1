// Which CSS classes of a page are themes, behaviours or defaults for each
// kind of page element. A style sheet declares it with the custom property
// "lumivane-type" inside a rule:
//
//   .ButtonBlue { lumivane-type: button-theme slider-theme; }
//   .Plain      { lumivane-type: button-default; }
//
// Each token is a kind word, a hyphen and a bucket word (split at the first
// hyphen): "theme", "behaviour", "default" (the class becomes the kind's
// default) or anything else (the kind's "other" set). A rule without the
// property is a plain style: its selector joins the "other" set of the kind
// "style". The registry only reads the page; the editor keeps one per page
// and reloads it whenever the page or its themes change.
//
// Threads: the UI thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/unknown.h"

enum StyleKind {
  kStyleKindUnknown = 0,
  kStyleKindButton = 1,
  kStyleKindSlider = 2,
  kStyleKindPresetGang = 3,
  kStyleKindSliderGang = 4,
  kStyleKindText = 5,
  kStyleKindStyle = 6,
  kStyleKindBody = 7,
};

enum StyleBucket {
  kStyleBucketTheme = 1,
  kStyleBucketBehaviour = 2,
  kStyleBucketOther = 3,
};

// The classes of one kind word. Sets hold selector texts as the style sheet
// gives them (a class keeps its leading dot), unique, in character order.
struct StyleKindEntry {
  // Adds the selector by bucket word ("theme", "behaviour", "default" or
  // any other; letter case ignored). The last "default" wins.
  void Add(std::u16string_view bucketWord, const std::u16string& selector);

  std::set<std::u16string> themes;
  std::set<std::u16string> behaviours;
  std::set<std::u16string> others;
  std::u16string defaultClass;
};

class CStyleRegistry {
 public:
  // Empties the registry and reads every rule of the document's style
  // sheets (any object that answers for IHTMLDocument2; null leaves it
  // empty). Nothing is reported: what cannot be read is skipped.
  void LoadFromDocument(IUnknown* document);

  // Appends the kind's selectors of the bucket (1 themes, 2 behaviours, 3
  // others), in set order; nothing for an unknown kind word or bucket. The
  // list is not cleared first.
  void GetNames(std::u16string_view kindWord, int bucket, std::vector<std::u16string>* names) const;

  // The kind's default class; empty when it has none.
  std::u16string GetDefault(std::u16string_view kindWord) const;

  // Splits "slidergang-theme" at its first hyphen into the kind number
  // (StyleKind) of the left word and the bucket number of the right word
  // ("default" and unknown words give 3); both left as they are when the
  // text has no hyphen.
  static void ParseStyleKey(std::u16string_view type, int* bucket, int* kind);

  // Appends the parts of `text` between occurrences of `separator`, each
  // trimmed of blanks, tabs, CR and LF and dropped when empty, except the
  // last part, which is always appended.
  static void SplitTokens(std::u16string_view text, char16_t separator, std::vector<std::u16string>* parts);

 private:
  void AddDeclaration(const std::u16string& selector, std::u16string_view value);

  // Kind word, exactly as written in the token -> its classes.
  std::map<std::u16string, StyleKindEntry> entries_;
};
