/*
 * Builds the rows of a property list from description documents and answers the list's requests
 * about them. Descriptions from the default category are kept in owned_, those from categories
 * loaded later in added_, and view_ lists the rows shown, in order. Rebuild resets the view to the
 * owned rows, and Prepare attaches the host, refreshes, filters classes and may write a default
 * that may not stay blank. Key presses and edit requests find the row through rows_ and pick an
 * action by its kind, opening in-place editors and dialogs through the environment's callbacks.
 * ToStored and ToDisplay convert pixel, URL and file values between what the user types and what
 * the target holds.
 */
#include "properties/property_handler.h"

#include <algorithm>

#include "common/dom_helpers.h"
#include "platform/base/strings.h"
#include "properties/property_paths.h"

namespace {

// The default category may be anywhere in the document, since the path starts with "//".
constexpr char16_t kDefaultCategoryPath[] = u"//propcategory[@name = 'default']";

bool EndsWithPx(const std::u16string& text) {
  // The comparison is case-sensitive.
  return text.size() >= 2 && text.compare(text.size() - 2, 2, u"px") == 0;
}

std::u16string TrimBlanks(const std::u16string& text) {
  const char16_t* blanks = u" \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::u16string::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  // Example: "  ff0 \n" gives "ff0"; text of blanks only gives an empty string.
  return text.substr(first, last - first + 1);
}

}  // namespace

CPropertyHandlerBase::CPropertyHandlerBase(const PropertyEnvironment& environment, int resourceId)
    : environment_(environment), resourceId_(resourceId) {}

CPropertyHandlerBase::~CPropertyHandlerBase() = default;

void CPropertyHandlerBase::Reload() {
  // A zero id means the handler has no resource of its own, so only the view is rebuilt.
  if (resourceId_ != 0) LoadResource(resourceId_);
  Rebuild();
}

void CPropertyHandlerBase::LoadResource(int resourceId) {
  // The first id given is kept for Reload and ParseResource; later ids do not replace it.
  if (resourceId_ == 0) resourceId_ = resourceId;
  const std::u16string text = environment_.resourceText ? environment_.resourceText(resourceId) : u"";
  LoadFromText(text);
}

ComPtr<IXMLDOMDocument2> CPropertyHandlerBase::ParseResource(int resourceId) {
  const std::u16string text =
      environment_.resourceText ? environment_.resourceText(resourceId ? resourceId : resourceId_) : u"";
  return LoadXmlDocumentFromText(text);
}

void CPropertyHandlerBase::LoadFromText(const std::u16string& text) {
  ComPtr<IXMLDOMDocument2> document = LoadXmlDocumentFromText(text);
  // Descriptions read here are owned, so Rebuild puts them back into the view each time.
  if (document) AddCategoryNode(document, kDefaultCategoryPath, true);
}

void CPropertyHandlerBase::AddCategoryNode(IXMLDOMNode* context, const std::u16string& xpath, bool owned) {
  if (!context) return;
  ComPtr<IXMLDOMNode> category;
  // A missing category or a failed query adds nothing.
  if (FAILED(context->selectSingleNode(ComBSTR(xpath), category.AddressOf())) || !category) return;
  ComPtr<IXMLDOMNodeList> children;
  // "*" selects element children only, so text and comments between rows are never seen.
  if (FAILED(category->selectNodes(ComBSTR(u"*"), children.AddressOf())) || !children) return;
  LONG count = 0;
  children->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> child;
    // Only S_OK counts, so an S_FALSE result for an index out of range is skipped as well.
    if (children->get_item(i, child.AddressOf()) != S_OK || !child) continue;
    ComBSTR elementName;
    child->get_nodeName(&elementName);
    std::unique_ptr<PropertyDescription> description = MakeDescriptionForElement(elementName.View());
    if (!description) continue;  // misspelt or unknown elements are skipped
    // Each description is loaded before it is added, so Prepare already sees its kind, parameter
    // and flags.
    description->Load(child, environment_);
    AddDescription(std::move(description), owned);
  }
}

void CPropertyHandlerBase::AddDescription(std::unique_ptr<PropertyDescription> description, bool owned) {
  PropertyDescription* raw = description.get();
  if (owned) {
    // Owned rows are not put into view_ here, only prepared; Rebuild adds them. Added rows show at
    // once, after those already listed.
    owned_.push_back(std::move(description));
  } else {
    added_.push_back(std::move(description));
    view_.push_back(raw);
  }
  Prepare(raw);
}

void CPropertyHandlerBase::LoadCategory(const std::u16string& name, int resourceId) {
  ComPtr<IXMLDOMDocument2> document = ParseResource(resourceId);
  if (!document) return;
  // The category is looked up under the doc root by its name attribute, and its rows are added,
  // not owned.
  AddCategoryNode(document, u"/doc/propcategory[@name=\"" + name + u"\"]", false);
}

void CPropertyHandlerBase::Rebuild() {
  // 1. The view starts again from the default category; the categories
  // added before go with their descriptions.
  view_.clear();
  // added_ is cleared after view_, so the view never holds pointers to destroyed descriptions.
  added_.clear();
  for (auto& description : owned_) view_.push_back(description.get());
  // 2. Attach and refresh.
  for (PropertyDescription* description : view_) Prepare(description);
  // 3. The advanced rows when the editor option asks for them.
  if (environment_.showAdvanced) LoadCategory(u"advanced");
}

void CPropertyHandlerBase::Prepare(PropertyDescription* description) {
  if (!description) return;
  // 1. Argument rows reach their compound through the host.
  if (auto* multi = dynamic_cast<MultiPropertyAttributeDescription*>(description)) multi->SetHost(host_);
  // 2. The target's current value.
  description->Refresh();
  // 3. A class property keeps only the classes of its own bucket.
  if (dynamic_cast<ClassTypeParam*>(description->param())) FilterClasses(description);
  // 4. Nothing edited yet.
  description->SetModified(false);
  // 5. A default that may not stay blank is written at once, but for an
  // element's value that its theme may give (an attribute with a style
  // name): written into the element it would hide the theme for good, and
  // the element's behaviour takes the same default when nothing gives one.
  // Showing an element in the pane so writes nothing into it.
  const auto* attribute = dynamic_cast<StyleAttributeDescription*>(description);
  // Example: an attributeproperty with both attname and stylename and leaveblank false is never
  // written here, while a regproperty with leaveblank false and no registry value gets its default
  // written at once.
  const bool themeMayGive =
      attribute && !attribute->attributeName().empty() && !attribute->styleName().empty();
  if (!description->leaveBlank() && !themeMayGive) {
    std::u16string value;
    description->GetValue(&value, ValueForm::kStored, nullptr);
    // This holds both when the target was empty and when it already held the default text, so the
    // write may repeat what is already there.
    if (value == description->defaultValue()) description->Apply();
  }
}

// Keeps the words that the class-name source lists with a leading dot; without classNames every
// non-empty word is kept, so repeated blanks collapse to one. Example: "a  b c" with known {".a",
// ".c"} gives "a c".
void CPropertyHandlerBase::FilterClasses(PropertyDescription* description) {
  auto* param = static_cast<ClassTypeParam*>(description->param());
  std::u16string value;
  description->GetValue(&value, ValueForm::kStored, nullptr);
  std::vector<std::u16string> known;
  const bool filter = environment_.classNames != nullptr;
  if (filter) environment_.classNames->ClassNames(param->type, &known);
  std::u16string kept;
  size_t start = 0;
  // With <=, a value ending in a blank still visits its last, empty word, and an empty value runs
  // once; start passes the size only after the last word.
  while (start <= value.size()) {
    size_t blank = value.find(u' ', start);
    if (blank == std::u16string::npos) blank = value.size();
    const std::u16string word = value.substr(start, blank - start);
    if (!word.empty() && (!filter || std::find(known.begin(), known.end(), u"." + word) != known.end())) {
      if (!kept.empty()) kept += u' ';
      kept += word;
    }
    start = blank + 1;
  }
  // Written straight into the parameter, not through SetValue, so modified is not set; Prepare
  // clears it afterwards in any case.
  param->SetValue(kept);
}

PropertyDescription* CPropertyHandlerBase::Description(int index) const {
  // Negative indexes, including the -1 from IndexOfId, give null.
  if (index < 0 || index >= GetCount()) return nullptr;
  return view_[index];
}

PropertyParam* CPropertyHandlerBase::GetParam(int index) const {
  PropertyDescription* description = Description(index);
  return description ? description->param() : nullptr;
}

std::u16string CPropertyHandlerBase::GetName(int index) const {
  PropertyDescription* description = Description(index);
  return description ? description->name() : std::u16string();
}

int CPropertyHandlerBase::IndexOfId(int row) const {
  // -1 for an unknown row id, which Description turns into null.
  auto found = rows_.find(row);
  return found == rows_.end() ? -1 : found->second;
}

int CPropertyHandlerBase::IndexOfAttribute(int attributeId) const {
  for (int i = 0; i < GetCount(); ++i) {
    // The first match in view order wins when two rows share an id.
    if (view_[i] && view_[i]->id() == attributeId) return i;
  }
  return -1;
}

int CPropertyHandlerBase::GetItemFlags(int index) const {
  PropertyDescription* description = Description(index);
  if (!description) return 0;
  int flags = 0;
  // Category rows set 1 and read-only rows set 2; a category row has both, since IsReadOnly is
  // true for kCategory.
  if (description->kind() == PropertyKind::kCategory) flags |= 1;
  if (description->IsReadOnly()) flags |= 2;
  return flags;
}

std::u16string CPropertyHandlerBase::GetDisplayValue(int index, ValueForm form) {
  PropertyDescription* description = Description(index);
  if (!description) return {};
  std::u16string value;
  description->GetValue(&value, form, nullptr);
  return ToDisplay(index, value);
}

std::u16string CPropertyHandlerBase::DescHtml(int row) const {
  static const std::u16string kOpening =
      u"<HTML><BODY style=\"font-family:verdana; font-size:10pt\"><B>Description:</B>";
  PropertyDescription* description = Description(IndexOfId(row));
  // An unknown row still gets a page with the heading alone.
  if (!description) return kOpening + u"</BODY></HTML>";
  // The text goes in as it is: markup in a description is rendered.
  return kOpening + u"<br/>" + description->description() + u"</BODY></HTML>";
}

int CPropertyHandlerBase::OnKey(int row, int key) {
  const int index = IndexOfId(row);
  PropertyDescription* description = Description(index);
  if (!description) return 0;
  switch (description->kind()) {
    case PropertyKind::kBool:
      if (key == 1 || key == 13 || key == 32) {
        const std::u16string current = GetDisplayValue(index, ValueForm::kStored);
        // "-1" counts as true as well: that is how a registry DWORD or a Boolean converted without
        // VARIANT_ALPHABOOL reads.
        const bool isTrue = platform::EqualsNoCase(current, u"true") || current == u"-1";
        // The toggle writes and applies at once; the return is 11 rather than 3 when the row asks
        // for recreation.
        SetValueById(row, isTrue ? u"False" : u"True");
        ApplyById(row);
        return description->recreate() ? 11 : 3;
      }
      return 0;
    case PropertyKind::kString:
    case PropertyKind::kFile:
      // Keys 1, 13 and 32, and any key above 32 except 127, ask for the text editor.
      if (key == 32 || key == 13 || key == 1 || (key > 32 && key != 127)) return 4;
      return 0;
    case PropertyKind::kColour:
      // Keys 46 and 8 clear the colour and apply it at once.
      if (key == 46 || key == 8) {
        SetValueById(row, u"");
        ApplyById(row);
        return 11;
      }
      return key == 1 ? 5 : 0;
    default:
      return key == 1 ? 5 : 0;
  }
}

int CPropertyHandlerBase::Edit(EditRequest& request) {
  const int index = IndexOfId(request.row);
  PropertyDescription* description = Description(index);
  // Category rows are read-only too, so they never edit.
  if (!description || description->IsReadOnly()) return 0;
  // The display form is read once and shared by every editor below.
  const std::u16string value = GetDisplayValue(index, ValueForm::kDisplay);

  InplaceEditorSpec spec;
  spec.row = request.row;
  spec.rect = request.cell;
  spec.hostWindow = request.hostWindow;
  spec.listWindow = request.listWindow;
  spec.value = value;
  spec.key = request.key;
  // open returns 2 only when the factory built an editor; without a factory or an out slot it
  // returns 0 and nothing opens.
  auto open = [&]() -> int {
    if (!environment_.makeEditor || !request.editor) return 0;
    *request.editor = environment_.makeEditor(spec);
    return *request.editor ? 2 : 0;
  };

  switch (description->kind()) {
    case PropertyKind::kFile:
    case PropertyKind::kDir:
    case PropertyKind::kUrl:
      spec.type = InplaceEditorSpec::Type::kFileBrowse;
      return open();
    case PropertyKind::kClass: {
      int flags = 0;
      std::unique_ptr<IInplaceEditor> editor = EditClasses(request, &flags);
      if (request.editor) *request.editor = std::move(editor);
      // EditClasses reports 1 after its dialog wrote the value, which becomes 5; 2 for an open
      // combo and 0 pass through unchanged.
      return flags == 1 ? 5 : flags;
    }
    case PropertyKind::kElementType:
    case PropertyKind::kCategory:
    case PropertyKind::kBool:
    case PropertyKind::kUnknown:
      return 0;
    case PropertyKind::kOption: {
      auto* options = dynamic_cast<OptionTypeParam*>(description->param());
      if (!options) return 0;
      spec.type = InplaceEditorSpec::Type::kCombo;
      spec.choices = options->names;
      return open();
    }
    case PropertyKind::kColour: {
      if (!environment_.chooseColour) return 0;
      std::u16string text = value;
      // Example: "#1a2B3c" becomes "1a2B3c", then 0x1A2B3C; reading stops at the first character
      // that is not hex, and the mask keeps the last six digits when more are given.
      if (!text.empty() && text[0] == u'#') text.erase(0, 1);
      text = TrimBlanks(text);
      unsigned long rgb = 0;
      for (char16_t c : text) {
        int digit = c >= u'0' && c <= u'9'                     ? c - u'0'
                    : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10
                                                               : -1;
        if (digit < 0) break;
        rgb = (rgb << 4 | digit) & 0xFFFFFF;
      }
      if (!environment_.chooseColour(&rgb)) return 0;
      static const char16_t kHex[] = u"0123456789ABCDEF";
      std::u16string chosen = u"#";
      // Six uppercase digits, high nibble first: 0x1A2B3C gives "#1A2B3C".
      for (int shift = 20; shift >= 0; shift -= 4) chosen += kHex[(rgb >> shift) & 0xF];
      // SetValue takes the view index and ApplyById the row id; both name the same description.
      SetValue(index, chosen);
      ApplyById(request.row);
      return 5;
    }
    default: {
      auto* spin = dynamic_cast<SpinTypeParam*>(description->param());
      // Both the kind and the cast must agree, so a spin paramtype whose parameter is of another
      // class gets the text editor.
      if (description->paramKind() == ParamKind::kSpin && spin) {
        spec.type = InplaceEditorSpec::Type::kSpin;
        spec.minimum = spin->minimum;
        spec.maximum = spin->maximum;
        return open();
      }
      auto* plain = dynamic_cast<ValueTypeParam*>(description->param());
      // Without a value parameter the single-line editor is used.
      spec.type = plain && plain->multiline ? InplaceEditorSpec::Type::kMultiLineText
                                            : InplaceEditorSpec::Type::kText;
      return open();
    }
  }
}

void CPropertyHandlerBase::ApplyAll() {
  // Null entries are skipped and each row's result is ignored, so one failing row does not stop
  // the rest.
  for (PropertyDescription* description : view_) {
    if (description) description->Apply();
  }
}

bool CPropertyHandlerBase::ApplyById(int row) { return ApplyAt(IndexOfId(row)); }

bool CPropertyHandlerBase::ApplyAt(int index) {
  PropertyDescription* description = Description(index);
  return description && description->Apply();
}

int CPropertyHandlerBase::SetValue(int index, const std::u16string& text) {
  PropertyDescription* description = Description(index);
  if (!description) return 0;
  // The conversion runs before the read-only check, so it runs even for a row that refuses the
  // edit.
  const std::u16string stored = ToStored(index, text);
  if (description->IsReadOnly()) return 0;
  if (!description->SetValue(stored)) return 0;
  // 0 when refused, 5 when the row asks for recreation, otherwise 1.
  return description->recreate() ? 5 : 1;
}

std::u16string CPropertyHandlerBase::GetPagePath() {
  return environment_.pagePath ? environment_.pagePath() : std::u16string();
}

std::u16string CPropertyHandlerBase::MakeRelative(const std::u16string& path, RelativeMode mode) {
  using namespace property_paths;
  // kPage and kProject make absolute paths relative and return relative ones unchanged; kNone
  // makes relative paths absolute against the project folder.
  switch (mode) {
    case RelativeMode::kPage:
      if (!IsAbsolute(path)) return path;
      return RelativeTo(FolderOf(GetPagePath()), path);
    case RelativeMode::kProject:
      if (!IsAbsolute(path)) return path;
      return RelativeTo(environment_.projectFolder, path);
    case RelativeMode::kNone:
      return IsAbsolute(path) ? path : Combine(environment_.projectFolder, path);
  }
  // Reached only for a mode outside the enumeration.
  return path;
}

std::u16string CPropertyHandlerBase::ToStored(int index, const std::u16string& text) {
  PropertyDescription* description = Description(index);
  if (!description) return text;
  auto* file = dynamic_cast<FileTypeParam*>(description->param());
  // A row whose parameter is not a file parameter uses kNone, so a relative path typed into a URL
  // row is made absolute against the project folder.
  const RelativeMode mode = file ? file->relative : RelativeMode::kNone;
  switch (description->kind()) {
    case PropertyKind::kPixels:
      // Example: "12" becomes "12px", and "12px" stays as it is.
      return EndsWithPx(text) ? text : text + u"px";
    case PropertyKind::kUrl: {
      if (text.empty()) return text;
      std::u16string stored = text;
      // A plain path is made relative or absolute by the mode, turned into a file URL, stripped of
      // its "file:" scheme and wrapped in url(...).
      if (!platform::StartsWithNoCase(text, u"url(") && !property_paths::IsUrl(text)) {
        stored = property_paths::FileUrlFromPath(MakeRelative(text, mode));
        if (platform::StartsWithNoCase(stored, u"file:")) stored.erase(0, 5);
        if (!stored.empty()) stored = u"url(" + stored + u")";
        return stored;
      }
      // Text that is already url(...) is kept; any other URL is wrapped.
      if (!platform::StartsWithNoCase(stored, u"url(")) stored = u"url(" + stored + u")";
      return stored;
    }
    case PropertyKind::kFile:
      // An empty file value stays empty rather than becoming the project folder.
      return text.empty() ? text : MakeRelative(text, mode);
    default:
      return text;
  }
}

std::u16string CPropertyHandlerBase::ToDisplay(int index, const std::u16string& value) {
  PropertyDescription* description = Description(index);
  if (!description) return value;
  using namespace property_paths;
  switch (description->kind()) {
    case PropertyKind::kPixels:
      // The inverse of ToStored: "12px" shows as "12".
      return EndsWithPx(value) ? value.substr(0, value.size() - 2) : value;
    case PropertyKind::kUrl: {
      // The size check keeps the substr in range: "url(" and the closing character need five
      // characters.
      if (!platform::StartsWithNoCase(value, u"url(") || value.size() < 5) return value;
      std::u16string inner = value.substr(4, value.size() - 5);
      // Quotes are removed only when the opening quote appears again exactly at the end: "'a.png'"
      // gives a.png.
      if (inner.size() >= 2 && (inner[0] == u'\'' || inner[0] == u'"') &&
          inner.find(inner[0], 1) == inner.size() - 1) {
        inner = inner.substr(1, inner.size() - 2);
      }
      // The round trip through a file URL turns the inner text into a path.
      std::u16string path = PathFromFileUrl(FileUrlFromPath(inner));
      if (IsAbsolute(path)) {
        std::u16string relative = RelativeTo(environment_.projectFolder, path);
        // An empty relative result falls back to the absolute path.
        if (!relative.empty()) return relative;
      }
      return path;
    }
    case PropertyKind::kFile: {
      if (value.empty()) return value;
      // A file URL is shown as its path before the mode is applied.
      std::u16string path = IsFileUrl(value) ? PathFromFileUrl(value) : value;
      auto* file = dynamic_cast<FileTypeParam*>(description->param());
      if (!file) return path;
      if (file->relative == RelativeMode::kPage && IsAbsolute(path))
        return RelativeTo(FolderOf(GetPagePath()), path);
      if (file->relative == RelativeMode::kProject && IsAbsolute(path))
        return RelativeTo(environment_.projectFolder, path);
      if (file->relative == RelativeMode::kNone && !IsAbsolute(path))
        return Combine(environment_.projectFolder, path);
      return path;
    }
    default:
      return value;
  }
}

std::unique_ptr<IInplaceEditor> CPropertyHandlerBase::EditClasses(EditRequest& request, int* flags) {
  *flags = 0;
  const int index = IndexOfId(request.row);
  PropertyDescription* description = Description(index);
  auto* param = description ? dynamic_cast<ClassTypeParam*>(description->param()) : nullptr;
  // Without a class parameter or a class-name source, no editor opens and flags stays 0.
  if (!param || !environment_.classNames) return nullptr;
  std::vector<std::u16string> names;
  if (!environment_.classNames->ClassNames(param->type, &names)) return nullptr;
  const std::u16string value = GetDisplayValue(index, ValueForm::kDisplay);

  if (param->IsDropDown()) {
    // A list of the bare names and an empty entry that clears the value.
    InplaceEditorSpec spec;
    spec.type = InplaceEditorSpec::Type::kCombo;
    spec.row = request.row;
    spec.rect = request.cell;
    spec.hostWindow = request.hostWindow;
    spec.listWindow = request.listWindow;
    spec.value = value;
    spec.key = request.key;
    for (const std::u16string& name : names)
      spec.choices.push_back(name.rfind(u".", 0) == 0 ? name.substr(1) : name);
    // The empty entry lets the user clear the value from the list.
    spec.choices.emplace_back();
    // With no factory, flags stays 0 and nothing opens.
    if (!environment_.makeEditor) return nullptr;
    std::unique_ptr<IInplaceEditor> editor = environment_.makeEditor(spec);
    if (editor) *flags = 2;
    return editor;
  }

  // The selection dialog, the current words chosen.
  if (!environment_.chooseClasses) return nullptr;
  std::vector<std::u16string> chosen;
  size_t start = 0;
  // Split on single blanks; empty words from repeated blanks are skipped.
  while (start < value.size()) {
    size_t blank = value.find(u' ', start);
    if (blank == std::u16string::npos) blank = value.size();
    if (blank > start) chosen.push_back(value.substr(start, blank - start));
    start = blank + 1;
  }
  // A cancelled dialog leaves the value untouched and flags at 0.
  if (!environment_.chooseClasses(names, &chosen)) return nullptr;
  std::u16string joined;
  for (const std::u16string& word : chosen) {
    if (word.empty()) continue;
    if (!joined.empty()) joined += u' ';
    joined += word;
  }
  // The chosen words are written and applied at once, and flags 1 tells Edit the value already
  // changed.
  SetValueById(request.row, joined);
  ApplyById(request.row);
  *flags = 1;
  return nullptr;
}
