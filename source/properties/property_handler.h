// The property handler: the model behind one property list. It loads a
// description resource, keeps the descriptions in the order they are shown,
// attaches them to its target, and offers what a host needs to fill the
// list, react to keys and clicks, open editors and write values back.
// CPropertyHandlerBase holds everything that does not depend on a page
// element; the element handlers add the element (element_handler.h).
//
// Construction does not load: MakePropertyHandler (or the caller) calls
// Reload once the object is complete, so that the loading runs the final
// class's attachment rules.
//
// Threads: the UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/xml/dom.h"
#include "properties/property_description.h"
#include "properties/property_host.h"
#include "properties/property_types.h"
#include "runtime/html_text.h"

// Action flags answered by OnKey and Edit.
enum HandlerAction : int {
  kActionTaken = 1,
  kActionRefreshRow = 2,
  kActionEditOrRebuild = 4,  // start editing (OnKey), rebuild and refill (Edit)
  kActionReloadAll = 8,
};
// SetValue's answer bit: the element was (or must be) rebuilt.
constexpr int kValueRecreate = 4;

// What Edit receives for a row.
struct EditRequest {
  int row = -1;
  PropertyRect cell;
  int key = 0;
  HWND hostWindow = nullptr;
  HWND listWindow = nullptr;
  // Where the opened editor goes (the host's editor slot).
  std::unique_ptr<IInplaceEditor>* editor = nullptr;
};

class CPropertyHandlerBase {
 public:
  // `environment` outlives the handler.
  CPropertyHandlerBase(const PropertyEnvironment& environment, int resourceId);
  virtual ~CPropertyHandlerBase();
  CPropertyHandlerBase(const CPropertyHandlerBase&) = delete;
  CPropertyHandlerBase& operator=(const CPropertyHandlerBase&) = delete;

  // Loads the default category of the resource and rebuilds.
  virtual void Reload();
  // Rebuilds the page element from the descriptions (element handlers).
  virtual void RewriteElement() {}
  int GetCount() const { return static_cast<int>(view_.size()); }
  std::u16string GetName(int index) const;
  virtual std::u16string GetDisplayValue(int index, ValueForm form);
  virtual bool SetAndApplyById(int row, const std::u16string& text) { return false; }
  void AssignId(int index, int row) { rows_[row] = index; }
  int IndexOfId(int row) const;
  std::u16string DescHtml(int row) const;
  virtual int OnKey(int row, int key);
  virtual int Edit(EditRequest& request);
  virtual void ApplyAll();
  virtual bool ApplyById(int row);
  // Writes the one description at `index` to its target (a move writes the
  // place alone); false when there is none or it could not be written.
  bool ApplyAt(int index);
  virtual int SetValueById(int row, const std::u16string& text) { return SetValue(IndexOfId(row), text); }
  // 0 refused, 1 stored, 5 stored and the element must be rebuilt.
  virtual int SetValue(int index, const std::u16string& text);
  virtual std::u16string ToStored(int index, const std::u16string& text);
  virtual std::u16string GetPagePath();
  virtual std::u16string ToDisplay(int index, const std::u16string& value);
  virtual void LoadFromText(const std::u16string& text);
  // A class row: the drop-down list (flags 2, the editor answered) or the
  // selection dialog (flags 1 when a choice was stored).
  virtual std::unique_ptr<IInplaceEditor> EditClasses(EditRequest& request, int* flags);
  void AddDescription(std::unique_ptr<PropertyDescription> description, bool owned);
  virtual void Rebuild();
  virtual void Prepare(PropertyDescription* description);
  PropertyParam* GetParam(int index) const;
  virtual void CollectAttributes(AttributeMap* attributes) {}
  virtual void StripStyle(std::u16string* style) {}
  virtual bool ReplaceElement(const std::u16string& markup, const std::u16string& id) { return false; }
  virtual std::u16string TagName() { return {}; }
  virtual void PostSelected(const std::u16string& id) {}
  virtual void RecreateElement() { RewriteElement(); }
  virtual void RetargetFrom(CPropertyHandlerBase* other) {}

  // Not owned: the host outlives the handler's time in it.
  void SetPropertyHost(IPropertyHost* host) { host_ = host; }
  IPropertyHost* PropertyHost() const { return host_; }
  // The first description in the view whose attribute id is `attributeId`;
  // -1 when there is none.
  int IndexOfAttribute(int attributeId) const;
  // 1 for a category row, 2 for a read-only one.
  int GetItemFlags(int index) const;
  // Adds the category of that name (resource 0: the handler's own) to the
  // view.
  void LoadCategory(const std::u16string& name, int resourceId = 0);
  void LoadResource(int resourceId);
  PropertyDescription* Description(int index) const;
  const std::u16string& TargetText() const { return targetText_; }
  int ResourceId() const { return resourceId_; }
  const PropertyEnvironment& Environment() const { return environment_; }

 protected:
  std::u16string MakeRelative(const std::u16string& path, RelativeMode mode);
  // Adds every description under the node selected by `xpath`.
  void AddCategoryNode(IXMLDOMNode* context, const std::u16string& xpath, bool owned);
  ComPtr<IXMLDOMDocument2> ParseResource(int resourceId);
  // Keeps the class words of a class parameter that its bucket offers.
  void FilterClasses(PropertyDescription* description);

  const PropertyEnvironment& environment_;
  std::u16string targetText_;

 private:
  int resourceId_ = 0;
  std::map<int, int> rows_;
  std::vector<std::unique_ptr<PropertyDescription>> owned_;
  std::vector<std::unique_ptr<PropertyDescription>> added_;  // categories added since the last Rebuild
  std::vector<PropertyDescription*> view_;
  IPropertyHost* host_ = nullptr;
};

// Constructs a handler and loads it.
template <typename Handler, typename... Args>
std::unique_ptr<Handler> MakePropertyHandler(Args&&... args) {
  auto handler = std::make_unique<Handler>(std::forward<Args>(args)...);
  handler->Reload();
  return handler;
}
