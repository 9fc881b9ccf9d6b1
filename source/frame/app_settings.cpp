/*
 * Reads the editor and panel options into the settings record and works out the panel's page size.
 * The compiled-in property document lists each option's id, registry key, value name and default.
 * Load looks each option up by id, ignoring case, reads its text under HKEY_CURRENT_USER, and
 * turns flags and numbers into bools and ints. A project's panel type and size, set through
 * SetPanelType, are kept apart from the loaded values and outlast later Loads. GetPanelSize then
 * gives the screen size for full screen, a fixed table entry, a checked custom size, or 800 by
 * 480.
 */
#include "frame/app_settings.h"

#include <climits>
#include <cstring>
#include <optional>

#include "common/dom_helpers.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "properties/resources/property_resources.h"

namespace {

// The property document of the editor options.
constexpr int kEditorOptionsResource = 32803;

bool OpenForReading(HKEY root, std::u16string_view key, platform::RegKey* open) {
  const std::u16string path(key);
  return RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, open->Out()) == ERROR_SUCCESS;
}

// The panel types with a fixed page size, in the order they are looked up.
struct PanelSize {
  const char16_t* name;
  int width;
  int height;
};
// RZM2-L and RZM2-P have the same two sizes with width and height swapped.
constexpr PanelSize kPanelSizes[] = {
    {u"RZM2-L", 480, 272},
    {u"RZM2-P", 272, 480},
    {u"RZM4", 800, 480},
    {u"RZM3", 640, 480},
};
constexpr int kFallbackWidth = 800;
constexpr int kFallbackHeight = 480;
// A custom size below this is taken for a mistake and replaced by the
// fallback of its own direction.
constexpr int kSmallestCustomSize = 100;

bool IsTrue(std::u16string_view text) { return platform::EqualsNoCase(text, u"true"); }

}  // namespace

std::vector<EditorOptionDescription> ReadEditorOptionDescriptions(std::string_view documentText) {
  std::vector<EditorOptionDescription> rows;
  ComPtr<IXMLDOMDocument2> document = CreateXmlDocument();
  if (!document) return rows;
  // The documents are read one byte to one character.
  std::u16string text;
  text.reserve(documentText.size());
  // Each byte becomes the code unit of the same value, so a UTF-8 sequence of several bytes turns
  // into several characters. The cast through unsigned char keeps a byte such as 0x80 from going
  // negative and becoming 0xFF80.
  for (char c : documentText) text.push_back(static_cast<unsigned char>(c));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // loadXML can return success while reporting the document as not loaded, so both checks are
  // needed; either failure gives no rows.
  if (FAILED(document->loadXML(ComBSTR(text), &loaded)) || loaded != VARIANT_TRUE) return rows;
  // The paths by which the property handlers find the two categories.
  static const char16_t* const kCategoryPaths[] = {
      u"//propcategory[@name = 'default']",
      u"/doc/propcategory[@name=\"advanced\"]",
  };
  for (const char16_t* path : kCategoryPaths) {
    ComPtr<IXMLDOMNode> category;
    // selectSingleNode answers S_FALSE when nothing matches, so testing for exactly S_OK skips a
    // missing category.
    if (document->selectSingleNode(ComBSTR(path), category.AddressOf()) != S_OK || !category) continue;
    ComPtr<IXMLDOMNodeList> children;
    if (FAILED(category->selectNodes(ComBSTR(u"*"), children.AddressOf())) || !children) continue;
    LONG count = 0;
    children->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> child;
      ComBSTR name;
      // Only element children reach this test, because of the "*" query; any element not named
      // regproperty in some letter case is skipped.
      if (children->get_item(i, child.AddressOf()) != S_OK || !child || FAILED(child->get_nodeName(&name)) ||
          !platform::EqualsNoCase(std::u16string_view(name.Get(), name.Length()), u"regproperty")) {
        continue;
      }
      EditorOptionDescription row;
      GetXmlAttributeString(child, u"id", &row.id);
      GetXmlAttributeString(child, u"regkey", &row.regKey);
      GetXmlAttributeString(child, u"regname", &row.regName);
      GetXmlAttributeString(child, u"defaultvalue", &row.defaultValue);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

const std::vector<EditorOptionDescription>& EditorOptionDescriptions() {
  // Parsed on the first call only; if the document does not load, the list stays empty for the
  // life of the process and every option reads as empty text.
  static const std::vector<EditorOptionDescription> kDescriptions =
      ReadEditorOptionDescriptions(PropertyResource(PropertyResourceName(kEditorOptionsResource)));
  return kDescriptions;
}

std::u16string ReadRegistryText(HKEY root, std::u16string_view key, std::u16string_view valueName,
                                std::u16string_view fallback) {
  platform::RegKey open;
  if (!OpenForReading(root, key, &open)) return std::u16string(fallback);
  const std::u16string name(valueName);
  DWORD type = REG_NONE;
  DWORD size = 0;
  // This first query passes no buffer, so it only learns the value's type and its size in bytes.
  if (RegQueryValueEx(open.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::u16string(fallback);
  }
  if (type == REG_DWORD) {
    const std::optional<DWORD> value = platform::ReadRegistryDword(open.Get(), name.c_str());
    return value ? platform::FromUtf8(std::to_string(*value)) : std::u16string(fallback);
  }
  if (type != REG_SZ) return std::u16string(fallback);
  // Room for one more character, so that a value stored without its
  // terminator still ends.
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  // The buffer is given in bytes, not characters: a 10-byte value gives 5 + 1 = 6 units, which is
  // 12 bytes.
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
  if (RegQueryValueEx(open.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                      &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::u16string(fallback);
  }
  // The text is cut at its first NUL, which drops the terminator and the spare unit; a value with
  // a NUL inside keeps only the part before it.
  text.resize(platform::WideLength(text.c_str()));
  return text;
}

DWORD ReadRegistryDword(HKEY root, std::u16string_view key, std::u16string_view valueName, DWORD fallback) {
  return platform::ReadRegistryDword(root, std::u16string(key).c_str(), std::u16string(valueName).c_str())
      .value_or(fallback);
}

std::u16string ReadEditorOption(const EditorOptionDescription& description) {
  // kAppSettingsKey ends in a backslash, so regKey is appended as it is: "Options" gives
  // ...\RazurOduzi\Options.
  std::u16string key(kAppSettingsKey);
  key += description.regKey;
  return ReadRegistryText(HKEY_CURRENT_USER, key, description.regName, description.defaultValue);
}

int ParseDecimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The value is capped at INT_MAX + 1 while digits are added, so a long run of digits cannot
    // overflow the long long. "-2147483648" reaches 2147483648, which negates to exactly INT_MIN,
    // while "99999999999" stops at 2147483648 and is returned as INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void CAppSettings::Load() {
  // Property ids are the same property whatever their letter case.
  auto option = [](std::u16string_view id) {
    for (const EditorOptionDescription& description : EditorOptionDescriptions()) {
      if (platform::EqualsNoCase(description.id, id)) return ReadEditorOption(description);
    }
    return std::u16string();
  };
  Buttonclass = option(u"Buttonclass");
  SliderClass = option(u"SliderClass");
  SliderGangClass = option(u"SliderGangClass");
  PresetGangClass = option(u"PresetGangClass");
  TextClass = option(u"TextClass");
  ThemeFile = option(u"ThemeFile");
  TemplateFile = option(u"TemplateFile");
  SnapOn = IsTrue(option(u"SnapOn"));
  GridSpacing = ParseDecimal(option(u"GridSpacing"));
  ShowAdvanced = IsTrue(option(u"ShowAdvanced"));
  Standalone = IsTrue(option(u"Standalone"));
  PanelType = option(u"PanelType");
  CustomX = ParseDecimal(option(u"CustomX"));
  CustomY = ParseDecimal(option(u"CustomY"));
  UDPLogging = IsTrue(option(u"UDPLogging"));
  OptimiseCE = IsTrue(option(u"OptimiseCE"));
  // Only the size has to be put back here, because Load never touches panelTypeOverride_.
  if (overrideSizeSet_) {
    CustomX = overrideX_;
    CustomY = overrideY_;
  }
}

void CAppSettings::SetPanelType(const std::u16string& name, const std::u16string& widthText,
                                const std::u16string& heightText) {
  panelTypeOverrideSet_ = true;
  panelTypeOverride_ = name;
  if (!widthText.empty() && !heightText.empty()) {
    overrideSizeSet_ = true;
    // CustomX and CustomY are set here as well as the override fields, so the size takes effect
    // before the next Load. If either text is empty, any size set earlier stays as it was.
    overrideX_ = CustomX = ParseDecimal(widthText);
    overrideY_ = CustomY = ParseDecimal(heightText);
  }
}

std::u16string CAppSettings::GetPanelTypeName() const {
  return panelTypeOverrideSet_ ? panelTypeOverride_ : PanelType;
}

bool CAppSettings::IsFullScreen() const {
  // This checks the stored PanelType, not GetPanelTypeName, so an override never switches full
  // screen on.
  return fullScreen_ || platform::EqualsNoCase(PanelType, kPanelTypeFullscreen);
}

void CAppSettings::GetPanelSize(int* width, int* height) const {
  // The stored option decides full screen; an override "Fullscreen" from a
  // project is just an unknown type here, since a project is made for a
  // panel's fixed size.
  if (IsFullScreen()) {
    int w = 0;
    int h = 0;
    // If there is no source, or the source fails, the caller's width and height are left as they
    // were.
    if (screenSize_ && screenSize_(&w, &h)) {
      *width = w;
      *height = h;
    }
    return;
  }
  const std::u16string name = GetPanelTypeName();
  for (const PanelSize& size : kPanelSizes) {
    if (platform::EqualsNoCase(name, size.name)) {
      *width = size.width;
      *height = size.height;
      return;
    }
  }
  // Each direction falls back on its own: CustomX 50 and CustomY 600 give 800 by 600, and negative
  // values fall back too.
  if (platform::EqualsNoCase(name, kPanelTypeCustom)) {
    *width = CustomX < kSmallestCustomSize ? kFallbackWidth : CustomX;
    *height = CustomY < kSmallestCustomSize ? kFallbackHeight : CustomY;
    return;
  }
  *width = kFallbackWidth;
  *height = kFallbackHeight;
}
