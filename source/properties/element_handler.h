// Element handlers: property handlers bound to one element of the page in
// the editor. Most values go straight into the element (attribute or inline
// style); some changes rebuild the element from its markup so that its
// behaviour starts again with the new attributes; the class attribute is
// assembled from the Theme, Behaviour and Style properties; extra
// categories appear by the element's classes and mode.
//
// One class per kind of element the editor can select, and the handler of
// a scriptable object (the project configuration).
//
// Threads: the UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "properties/property_handler.h"

// The description resources by number.
enum PropertyResource : int {
  kResourceButton = 32795,
  kResourceSliderGang = 32796,
  kResourceBody = 32797,
  kResourceDiv = 32798,
  kResourcePresetGang = 32799,
  kResourceImg = 32800,
  kResourceEditorOptions = 32803,
  kResourceConfiguration = 32829,
  kResourceSlider = 32834,
  kResourceContainer = 32849,
};

class CPropertyHandler : public CPropertyHandlerBase {
 public:
  CPropertyHandler(const PropertyEnvironment& environment, int resourceId, IHTMLElement* element,
                   std::u16string kindName);
  ~CPropertyHandler() override;

  void RewriteElement() override;
  void RecreateElement() override { RewriteElement(); }
  bool SetAndApplyById(int row, const std::u16string& text) override;
  // Refuses an id that another element of the page has (and tells the
  // user): a lookup by that id would find the other element, so the
  // rebuild, the selection and every later edit would go to it.
  int SetValue(int index, const std::u16string& text) override;
  std::u16string ToStored(int index, const std::u16string& text) override;
  std::u16string ToDisplay(int index, const std::u16string& value) override;
  void LoadFromText(const std::u16string& text) override;
  void Rebuild() override;
  void Prepare(PropertyDescription* description) override;
  void CollectAttributes(AttributeMap* attributes) override;
  void StripStyle(std::u16string* style) override;
  bool ReplaceElement(const std::u16string& markup, const std::u16string& id) override;
  std::u16string TagName() override;
  void PostSelected(const std::u16string& id) override;
  void RetargetFrom(CPropertyHandlerBase* other) override;

  virtual void LoadCategoryMap(IXMLDOMNode* document, const std::u16string& xpath);
  virtual void LoadClassCategories(const std::u16string& classes);
  virtual std::u16string CategoryOfClass(const std::u16string& className) const;
  virtual void OnCategoryLoaded(const std::u16string& category) {}

  IHTMLElement* element() const { return element_.Get(); }
  const std::u16string& kindName() const { return kindName_; }

 protected:
  // The stored value of the description with this attribute id ("" when
  // the view has none); `found` tells whether it has one.
  std::u16string StoredValueOf(int attributeId, bool* found = nullptr);
  // The Behaviour rule: leaving one of the click behaviours clears the
  // click script written for it.
  void ClearClickScriptOnBehaviourChange(int index, const std::u16string& text);
  // Page links: the page path as a GoToPage call of the click script.
  bool IsPageLink(int index) const;
  // True when an element of the page other than this one has the id.
  bool IdTakenByAnother(const std::u16string& id) const;

 private:
  ComPtr<IHTMLElement> element_;
  std::u16string kindName_;
  std::map<std::u16string, std::u16string> categoryMap_;
};

class CButtonPropertyHandler : public CPropertyHandler {
 public:
  CButtonPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourceButton, element, u"Button") {}
  int SetValueById(int row, const std::u16string& text) override;
  std::u16string GetDisplayValue(int index, ValueForm form) override;
  void Rebuild() override;
  void CollectAttributes(AttributeMap* attributes) override;
  void StripStyle(std::u16string* style) override;
  std::u16string TagName() override { return u"lumivane:button"; }
};

class CBodyPropertyHandler : public CPropertyHandler {
 public:
  CBodyPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourceBody, element, u"Body") {}
  void ApplyAll() override;
  bool ApplyById(int row) override;
  void CollectAttributes(AttributeMap*) override {}
  std::u16string TagName() override { return u"body"; }
  // The class attribute from Theme, Behaviour and Style.
  void ApplyClassName();
};

class CDivPropertyHandler : public CPropertyHandler {
 public:
  CDivPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourceDiv, element, u"DIV") {}
  int SetValueById(int row, const std::u16string& text) override;
  void CollectAttributes(AttributeMap* attributes) override;
  std::u16string TagName() override { return u"div"; }
};

class CImgPropertyHandler : public CPropertyHandler {
 public:
  CImgPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourceImg, element, u"Img") {}
  int SetValueById(int row, const std::u16string& text) override;
  std::u16string TagName() override { return u"img"; }
};

class CSliderGangPropertyHandler : public CPropertyHandler {
 public:
  CSliderGangPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourceSliderGang, element, u"SliderGang") {}
  int SetValueById(int row, const std::u16string& text) override;
  void Prepare(PropertyDescription* description) override;
  void Rebuild() override;
  void CollectAttributes(AttributeMap* attributes) override;
  std::u16string TagName() override { return u"lumivane:slidergang"; }
};

class CPresetGangPropertyHandler : public CPropertyHandler {
 public:
  CPresetGangPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourcePresetGang, element, u"PresetGang") {}
  int SetValueById(int row, const std::u16string& text) override;
  void CollectAttributes(AttributeMap* attributes) override;
  std::u16string TagName() override { return u"lumivane:presetgang"; }
};

class CSliderPropertyHandler : public CPropertyHandler {
 public:
  CSliderPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourceSlider, element, u"Slider") {}
  int SetValueById(int row, const std::u16string& text) override;
  std::u16string TagName() override { return u"div"; }
};

class CContainerPropertyHandler : public CPropertyHandler {
 public:
  CContainerPropertyHandler(const PropertyEnvironment& environment, IHTMLElement* element)
      : CPropertyHandler(environment, kResourceContainer, element, u"Container") {}
  std::u16string TagName() override { return u"div"; }
};

// The properties of a scriptable object through its dispatch interface.
class CDispatchPropertyHandler : public CPropertyHandlerBase {
 public:
  CDispatchPropertyHandler(const PropertyEnvironment& environment, IDispatch* object, int resourceId);
  bool SetAndApplyById(int row, const std::u16string& text) override;
  void Prepare(PropertyDescription* description) override;

 private:
  ComPtr<IDispatch> object_;
};

// The handler for a selected element, loaded; null for an element the
// property system does not edit. `editedAsGroup` marks a div that holds
// known elements and is edited as one.
std::unique_ptr<CPropertyHandler> MakeElementHandler(const PropertyEnvironment& environment,
                                                     IHTMLElement* element, bool editedAsGroup = false);
