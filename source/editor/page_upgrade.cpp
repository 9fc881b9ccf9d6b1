#include "editor/page_upgrade.h"

#include <string>
#include <vector>

#include "editor/editor_elements.h"
#include "editor/paste_filter.h"

namespace {

std::u16string UpgradeText(BSTR text) {
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

std::u16string UpgradeElementId(IHTMLElement* element) {
  ComBSTR id;
  if (!element || FAILED(element->get_id(&id))) return {};
  return UpgradeText(id);
}

}  // namespace

int UpgradePage(IHTMLDocument2* document, const PropertyEnvironment& environment,
                const PageUpgradeParts& parts) {
  if (!document || !parts.isEditable || !parts.createHandler) return 0;
  ComPtr<IHTMLDocument3> document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
  if (!document3) return 0;

  // 1. The ids of the editable elements, in document order: rebuilding an
  //    element replaces it, so the walk goes by id, not by the collection.
  std::vector<std::u16string> ids;
  for (const ComPtr<IHTMLElement>& element : ElementsInOrder(document)) {
    if (!element || !parts.isEditable(element.Get())) continue;
    std::u16string id = UpgradeElementId(element.Get());
    if (!id.empty()) ids.push_back(std::move(id));
  }

  // 2. Each one rebuilt by its handler; old button divs by the button's.
  int rebuilt = 0;
  for (const std::u16string& id : ids) {
    ComPtr<IHTMLElement> element;
    ComBSTR idText(id);
    if (FAILED(document3->getElementById(idText, element.AddressOf())) || !element ||
        !parts.isEditable(element.Get()))
      continue;
    std::unique_ptr<CPropertyHandler> handler = parts.createHandler(element.Get());
    if (dynamic_cast<CDivPropertyHandler*>(handler.get())) {
      ComBSTR className;
      element->get_className(&className);
      if (IsOldButtonClass(UpgradeText(className)))
        handler = MakePropertyHandler<CButtonPropertyHandler>(environment, element.Get());
    }
    if (!handler || dynamic_cast<CDivPropertyHandler*>(handler.get())) continue;
    handler->Rebuild();
    handler->RewriteElement();
    ++rebuilt;
  }
  return rebuilt;
}
