// Element behaviours through the client site: the site's namespace factory
// gives lumivane: tags their behaviours in each page the view loads, and
// its behaviour factory answers addBehavior.
#include <algorithm>

#include "host_test_support.h"

struct ITestGang : IDispatch {};
LV_INTERFACE_ID(ITestGang, 0x2F0D3C4B, 0x5A69, 0x4788, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0, 0x0F);

namespace host_test {
namespace {

// A behaviour that logs its life, fires "onchange" with a Level member on
// the event, and offers Fire() and Level to page script.
class TestGang final : public platform::DispatchObject<TestGang, ITestGang, IElementBehavior> {
 public:
  TestGang(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}

  static platform::DispTable<TestGang> DispatchMembers() {
    static const platform::DispMember<TestGang> kMembers[] = {
        platform::DispMethod(u"Fire", 0x60020000, &TestGang::Fire),
        platform::DispProp(u"Level", 0x60020001, &TestGang::get_Level, &TestGang::put_Level),
    };
    return kMembers;
  }

  STDMETHODIMP Init(IElementBehaviorSite* site) override {
    ComPtr<IHTMLElement> element;
    site->GetElement(element.AddressOf());
    BSTR id = nullptr;
    if (element) element->get_id(&id);
    id_ = U8(platform::BstrText(id));
    SysFreeString(id);
    log_.push_back(name_ + " Init " + id_);
    om_ = ComPtr<IElementBehaviorSiteOM2>::QueryFrom(site);
    return om_ ? om_->RegisterEvent(ComBSTR(u"onchange"), 0, &change_) : E_FAIL;
  }
  STDMETHODIMP Notify(LONG event, VARIANT*) override {
    log_.push_back(name_ + (event == BEHAVIOREVENT_CONTENTREADY ? " content ready " : " document ready ") +
                   id_);
    return S_OK;
  }
  STDMETHODIMP Detach() override {
    log_.push_back(name_ + " Detach " + id_);
    om_ = nullptr;
    return S_OK;
  }

  HRESULT Fire() {
    if (!om_) return E_UNEXPECTED;
    ComPtr<IHTMLEventObj> event;
    RETURN_IF_FAILED(om_->CreateEventObject(event.AddressOf()));
    auto members = ComPtr<IDispatchEx>::QueryFrom(event.Get());
    DISPID id = 0;
    RETURN_IF_FAILED(members->GetDispID(ComBSTR(u"Level"), fdexNameEnsure, &id));
    ComVariant value(level_);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    RETURN_IF_FAILED(members->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
    return om_->FireEvent(change_, event.Get());
  }
  HRESULT get_Level(LONG* level) {
    *level = level_;
    return S_OK;
  }
  HRESULT put_Level(LONG level) {
    level_ = level;
    return S_OK;
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  std::string id_;
  ComPtr<IElementBehaviorSiteOM2> om_;
  LONG change_ = 0;
  LONG level_ = 0;
};

// The host's factory: "button" is a known tag, "slidergang" is resolved on
// demand, and the address "gang.htc" gives a behaviour to addBehavior.
class TestFactory final : public platform::ComObject<IElementBehaviorFactory, IElementNamespaceFactory,
                                                     IElementNamespaceFactoryCallback> {
 public:
  explicit TestFactory(std::vector<std::string>& log) : log_(log) {}

  STDMETHODIMP FindBehavior(BSTR name, BSTR url, IElementBehaviorSite*,
                            IElementBehavior** behavior) override {
    *behavior = nullptr;
    const std::string key = U8(platform::BstrText(name ? name : url));
    if (key != "button" && key != "slidergang" && key != "gang.htc") return E_FAIL;
    *behavior = platform::MakeComObject<TestGang>(log_, key).Detach();
    return S_OK;
  }
  STDMETHODIMP Create(IElementNamespace* ns) override { return ns->AddTag(ComBSTR(u"button"), 0); }
  STDMETHODIMP Resolve(BSTR, BSTR tag, BSTR, IElementNamespace* ns) override {
    if (platform::BstrText(tag) == u"slidergang") ns->AddTag(tag, 0);
    return S_OK;
  }

 private:
  std::vector<std::string>& log_;
};

class BehaviourTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    site_->behaviorFactory =
        static_cast<IElementBehaviorFactory*>(platform::MakeComObject<TestFactory>(log_).Get());
  }
  void TearDown() override {
    HostTest::TearDown();  // the page goes with the view; behaviours log until then
  }
  std::vector<std::string> Log() { return std::exchange(log_, {}); }
  std::vector<std::string> log_;
};

TEST_F(BehaviourTest, NamespaceTagsOfEachPageGetTheSitesBehaviours) {
  const std::string page = WritePage("gang.html", R"html(<html xmlns:lumivane><body>
<lumivane:slidergang id=g onchange="external.Log('change ' + event.Level + ' ' + this.id + ' ' + event.srcElement.id)"></lumivane:slidergang>
<lumivane:button id=b></lumivane:button>
<lumivane:unknown id=u></lumivane:unknown>
<script>external.Log('script sees ' + typeof document.getElementById('g').Fire);</script>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(Log(), (std::vector<std::string>{"slidergang Init g", "slidergang content ready g",
                                             "button Init b", "button content ready b",
                                             "slidergang document ready g", "button document ready b"}));
  // The page's script ran before the behaviours were attached.
  EXPECT_EQ(external_->log, (std::vector<std::string>{"script sees undefined"}));
  external_->log.clear();

  // Page script reaches the behaviour's members through the element, and
  // its custom event runs the element's handler attribute.
  Eval(u"var g = document.getElementById('g'); g.Level = 42; g.Fire();");
  EXPECT_EQ(external_->log, (std::vector<std::string>{"change 42 g g"}));
  EXPECT_EQ(EvalText(u"document.getElementById('g').Level"), "42");

  // The next page: the old behaviours are detached, the new page gets its own.
  ASSERT_EQ(Navigate(page), S_OK);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  std::vector<std::string> detached(log.begin(), log.begin() + 2);
  std::sort(detached.begin(), detached.end());
  EXPECT_EQ(detached, (std::vector<std::string>{"button Detach b", "slidergang Detach g"}));
  EXPECT_EQ(log[2], "slidergang Init g");
}

TEST_F(BehaviourTest, AddBehaviorAsksTheSitesBehaviourFactory) {
  const std::string page = WritePage("add.html", R"html(<html><body><div id=d></div></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(EvalText(u"document.getElementById('d').addBehavior('gang.htc') > 0"), "true");
  EXPECT_EQ(Log(), (std::vector<std::string>{"gang.htc Init d", "gang.htc content ready d",
                                             "gang.htc document ready d"}));
  EXPECT_EQ(EvalText(u"document.getElementById('d').addBehavior('nothing.htc')"), "0");
  // A page without the host's namespace gets no behaviours for its tags.
  site_->behaviorFactory = nullptr;
  const std::string plain = WritePage("plain.html", R"html(<html xmlns:lumivane><body>
<lumivane:button id=b></lumivane:button></body></html>)html");
  ASSERT_EQ(Navigate(plain), S_OK);
  EXPECT_EQ(Log(), (std::vector<std::string>{"gang.htc Detach d"}));
}

}  // namespace
}  // namespace host_test
