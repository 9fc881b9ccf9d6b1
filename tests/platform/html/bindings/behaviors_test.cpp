// Element behaviours: namespaces from the host, the behaviour's life,
// its site (custom events, names, size) and its members on the element.
#include "behaviour_services.h"
#include "page_test_util.h"
#include "platform/com/dispatch_table.h"
#include "platform/html/paint/recording_painter.h"

struct ITestBehavior : IDispatch {};
LV_INTERFACE_ID(ITestBehavior, 0x7B2E44C1, 0x0A13, 0x4C6D, 0x81, 0x22, 0x3E, 0x91, 0x5A, 0x6B, 0x7C, 0x8D);

namespace page_test {
namespace {

using platform::html::Rect;

// A null BSTR reads as empty: the pointer falls back to a literal and SysStringLen gives 0 for
// null, so a factory call with no name or no tag never reads through null.
std::u16string_view View(BSTR s) { return std::u16string_view(s ? s : u"", SysStringLen(s)); }

// A behaviour that logs its life, fires "onchange" with a member of its own
// on the event object, and offers members to page script.
class TestBehavior
    : public platform::DispatchObject<TestBehavior, ITestBehavior, IElementBehavior, IHTMLPainter> {
 public:
  // The log is held by reference and shared with the fixture's log_, so every behaviour appends to
  // one list in the order the page drives them; failInit is true only for the "broken" tag.
  TestBehavior(std::vector<std::string>& log, std::string name, bool failInit)
      : log_(log), name_(std::move(name)), failInit_(failInit) {}

  // These are the names page script reaches through the element, e.g. b1.Member(), g1.state = 3,
  // b1.Fire() and g1.Register('sliders'); "state" has a getter and a setter, so it can be both
  // written and read back.
  static platform::DispTable<TestBehavior> DispatchMembers() {
    static const platform::DispMember<TestBehavior> kMembers[] = {
        platform::DispMethod(u"Member", 0x60020000, &TestBehavior::Member),
        platform::DispProp(u"state", 0x60020001, &TestBehavior::get_state, &TestBehavior::put_state),
        platform::DispMethod(u"Fire", 0x60020002, &TestBehavior::Fire),
        platform::DispMethod(u"Register", 0x60020003, &TestBehavior::Register),
    };
    return kMembers;
  }

  // The log line comes before the failure check, so "broken Init" is logged even though that
  // behaviour is then dropped and never gets content ready, document ready or Detach.
  STDMETHODIMP Init(IElementBehaviorSite* site) override {
    log_.push_back(name_ + " Init");
    if (failInit_) return E_FAIL;
    site_ = site;
    om_ = ComPtr<IElementBehaviorSiteOM2>::QueryFrom(site);
    // The cookie kept here is the one Fire passes to FireEvent; onchange is not fired under any
    // other cookie.
    return om_->RegisterEvent(ComBSTR(u"onchange"), 0, &changeCookie_);
  }
  // Any event other than content ready is logged as document ready, which is why each behaviour's
  // content ready follows its own Init while every document ready comes after all of them.
  STDMETHODIMP Notify(LONG event, VARIANT*) override {
    log_.push_back(name_ + (event == BEHAVIOREVENT_CONTENTREADY ? " content ready" : " document ready"));
    return S_OK;
  }
  // Fire runs before om_ is cleared, so with fireOnDetach the event is fired while the page
  // unloads; afterwards Fire finds no om_ and does nothing.
  STDMETHODIMP Detach() override {
    log_.push_back(name_ + " Detach");
    if (fireOnDetach) Fire();
    site_ = nullptr;
    om_ = nullptr;
    return S_OK;
  }
  // A 4x4 square in colour (1,2,3) at the top-left of the bounds; for b1 that is Rect{10,10,4,4},
  // which the painting test expects after the button's blue fill.
  STDMETHODIMP Draw(RECT bounds, RECT, LONG, platform::html::Painter* painter) override {
    painter->FillRect(Rect{bounds.left, bounds.top, 4, 4}, platform::html::Color::Rgb(1, 2, 3));
    return S_OK;
  }
  STDMETHODIMP OnResize(SIZE) override { return S_OK; }

  // The text comes from the element the site holds, e.g. "member of b1", so the same behaviour
  // class answers differently on each element.
  HRESULT Member(BSTR* out) {
    ComPtr<IHTMLElement> element;
    site_->GetElement(element.AddressOf());
    ComBSTR id;
    element->get_id(&id);
    *out = SysAllocString((u"member of " + id.Str()).c_str());
    return S_OK;
  }
  HRESULT get_state(LONG* out) {
    *out = state_;
    return S_OK;
  }
  HRESULT put_state(LONG value) {
    state_ = value;
    return S_OK;
  }
  // Fires onchange with the member "Preset" on the event object.
  HRESULT Fire() {
    // Without om_, either because Init failed or because Detach already ran, firing succeeds
    // without doing anything.
    if (!om_) return S_OK;
    ComPtr<IHTMLEventObj> event;
    om_->CreateEventObject(event.AddressOf());
    // The event object takes new names through IDispatchEx: fdexNameEnsure creates "Preset", and
    // the property put below sets it to 7, which handlers read back as event.Preset.
    ComPtr<IDispatchEx> members = ComPtr<IDispatchEx>::QueryFrom(event.Get());
    DISPID id;
    members->GetDispID(ComBSTR(u"Preset"), fdexNameEnsure, &id);
    ComVariant value(static_cast<LONG>(7));
    DISPID put = DISPID_PROPERTYPUT;
    // A property put carries its value as the one named argument DISPID_PROPERTYPUT: one argument,
    // one named.
    DISPPARAMS params{&value, &put, 1, 1};
    members->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    return om_->FireEvent(changeCookie_, event.Get());
  }
  // After Register('sliders'), g1.sliders is this behaviour, so g1.sliders.Member() gives "member
  // of g1".
  HRESULT Register(BSTR name) { return om_->RegisterName(name); }

  // Copied from the factory when the behaviour is made, so it has to be set before Load.
  bool fireOnDetach = false;

 private:
  std::vector<std::string>& log_;
  std::string name_;
  bool failInit_;
  ComPtr<IElementBehaviorSite> site_;
  ComPtr<IElementBehaviorSiteOM2> om_;
  LONG changeCookie_ = 0;
  LONG state_ = 0;
};

// The namespace factory of the test host: knows "button", resolves "gang",
// and makes a behaviour per element (the address "test.htc" too).
class TestFactory : public platform::ComObject<IElementBehaviorFactory, IElementNamespaceFactory,
                                               IElementNamespaceFactoryCallback> {
 public:
  explicit TestFactory(std::vector<std::string>& log) : log_(log) {}

  // The name is used when it is given, otherwise the address: addBehavior('test.htc') arrives with
  // only the address. Unknown keys fail, which makes addBehavior('nothing.htc') return 0; the key
  // in UTF-8 becomes the behaviour's logged name.
  STDMETHODIMP FindBehavior(BSTR name, BSTR url, IElementBehaviorSite*,
                            IElementBehavior** behavior) override {
    *behavior = nullptr;
    std::u16string key(View(name ? name : url));
    if (key != u"button" && key != u"gang" && key != u"broken" && key != u"test.htc") return E_FAIL;
    auto made = platform::MakeComObject<TestBehavior>(log_, U8(key), key == u"broken");
    made->fireOnDetach = fireOnDetach;
    *behavior = made.Detach();
    return S_OK;
  }
  // "button" and "broken" are declared up front and need no Resolve; "gang" is added only once
  // Resolve is asked about it, and "other" is never added.
  STDMETHODIMP Create(IElementNamespace* ns) override {
    ns->AddTag(ComBSTR(u"button"), 0);
    ns->AddTag(ComBSTR(u"broken"), 0);
    return S_OK;
  }
  // Every tag asked about is logged, so "resolve other" shows even though that tag gets no
  // behaviour.
  STDMETHODIMP Resolve(BSTR, BSTR tag, BSTR, IElementNamespace* ns) override {
    log_.push_back("resolve " + U8(View(tag)));
    if (EqualsAsciiNoCase(View(tag), u"gang")) ns->AddTag(tag, 0);
    return S_OK;
  }

  bool fireOnDetach = false;

 private:
  static bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    return platform::html::EqualsAsciiNoCase(a, b);
  }
  std::vector<std::string>& log_;
};

using TestServices = BehaviourServices<TestFactory>;

// b1 carries an onchange attribute and a blue box at 10,10 sized 40x20; g1 needs Resolve, o1 is
// unknown, x1 fails Init, the plain button is outside the namespace, and d is the target for
// addBehavior and mousedown.
constexpr char16_t kBehaviourPage[] =
    uR"html(<html xmlns:lumivane><body style="margin:0">
<lumivane:button id="b1" style="position:absolute; left:10px; top:10px; width:40px; height:20px; background-color: #0000ff"
  onchange="log.push('attr:' + event.Preset + ':' + event.srcElement.id + ':' + (window.event === event) + ':' + this.id)">
</lumivane:button>
<lumivane:gang id="g1"></lumivane:gang>
<lumivane:other id="o1"></lumivane:other>
<lumivane:broken id="x1"></lumivane:broken>
<button id="plain"></button>
<div id="d" style="position:absolute; left:100px; top:100px; width:20px; height:20px"></div>
<script>var log = [];</script>
</body></html>)html";

class BehaviorsTest : public PageFixture {
 protected:
  // The factory is made first, so the services hand the same object out both as the namespace's
  // factory and for addBehavior.
  BehaviorsTest() {
    factory_ = platform::MakeComObject<TestFactory>(log_);
    host_.services =
        static_cast<IServiceProvider*>(platform::MakeComObject<TestServices>(page_, factory_).Get());
  }
  // The page's behaviours log until it unloads.
  ~BehaviorsTest() override { page_.reset(); }
  // The entries are joined with ", " and then cleared, so each check sees only what happened since
  // the previous call.
  std::string Log() {
    std::string out;
    for (const auto& l : log_) out += (out.empty() ? "" : ", ") + l;
    log_.clear();
    return out;
  }
  std::string ScriptLog() {
    std::string log = EvalText(u"log.join(' ')");
    Eval(u"log = []");
    return log;
  }

  std::vector<std::string> log_;
  ComPtr<TestFactory> factory_;
};

TEST_F(BehaviorsTest, NamespaceTagsGetTheirBehavioursInOrder) {
  Load(kBehaviourPage);
  EXPECT_EQ(Log(),
            "button Init, button content ready, "
            "resolve gang, gang Init, gang content ready, "
            "resolve other, "  // an unknown tag the factory does not resolve: none
            "broken Init, "    // Init fails: dropped
            "button document ready, gang document ready");
  page_->Unload();
  std::string detached = Log();
  EXPECT_NE(detached.find("button Detach"), std::string::npos);
  EXPECT_NE(detached.find("gang Detach"), std::string::npos);
  // A behaviour whose Init failed was never attached, so it is never detached.
  EXPECT_EQ(detached.find("broken Detach"), std::string::npos);
}

TEST_F(BehaviorsTest, CustomEventsRunTheElementsHandlers) {
  Load(kBehaviourPage);
  Eval(
      uR"(
    var b1 = document.getElementById("b1");
    b1.attachEvent("onchange", function (e) { log.push("attached:" + e.Preset + ":" + e.type); });
    b1.Fire();
  )");
  // The attribute handler runs first: Preset 7, srcElement b1, window.event is the event, this is
  // b1. The attached handler follows with type "change", the event name without "on".
  EXPECT_EQ(ScriptLog(), "attr:7:b1:true:b1 attached:7:change");
  // A handler property takes the attribute's place.
  Eval(u"b1.onchange = function () { log.push('property:' + event.Preset); }; b1.Fire();");
  EXPECT_EQ(ScriptLog(), "property:7 attached:7:change");
  // Fired inside another event's handler, window.event is the outer event again afterwards.
  Eval(
      uR"(document.getElementById("d").onmousedown = function () {
             b1.Fire();
             log.push("after:" + window.event.type);
           };)");
  // The mousedown on d runs its handler, which fires b1's onchange while mousedown is still being
  // dispatched.
  page_->MouseDown(Centre(u"d"), platform::html::MouseButton::kLeft);
  EXPECT_EQ(ScriptLog(), "property:7 attached:7:change after:mousedown");
}

TEST_F(BehaviorsTest, BehaviourMembersAreReachedThroughTheElement) {
  Load(kBehaviourPage);
  EXPECT_EQ(EvalText(u"document.getElementById('b1').Member()"), "member of b1");
  Eval(u"document.getElementById('g1').state = 3");
  EXPECT_EQ(EvalText(u"document.getElementById('g1').state"), "3");
  // The element's own members win; other names stay expandos of the element.
  EXPECT_EQ(EvalText(u"document.getElementById('b1').id"), "b1");
  Eval(u"document.getElementById('b1').mine = 'x'");
  EXPECT_EQ(EvalText(u"document.getElementById('b1').mine"), "x");
  // A registered name gives the behaviour's object.
  Eval(u"document.getElementById('g1').Register('sliders')");
  EXPECT_EQ(EvalText(u"document.getElementById('g1').sliders.Member()"), "member of g1");
  // The dropped behaviour offers nothing.
  EXPECT_EQ(EvalText(u"typeof document.getElementById('x1').Member"), "undefined");
}

TEST_F(BehaviorsTest, AddBehaviorAsksTheHostsFactory) {
  Load(kBehaviourPage);
  // Clears the entries from loading, so only addBehavior's own lifecycle is compared.
  Log();
  // The result is kept in the script global cookie, which removeBehavior takes back below.
  EXPECT_NE(EvalText(u"cookie = document.getElementById('d').addBehavior('test.htc')"), "0");
  EXPECT_EQ(Log(), "test.htc Init, test.htc content ready, test.htc document ready");
  EXPECT_EQ(EvalText(u"document.getElementById('d').Member()"), "member of d");
  EXPECT_EQ(EvalText(u"document.getElementById('d').addBehavior('nothing.htc')"), "0");
  EXPECT_EQ(EvalText(u"document.getElementById('d').removeBehavior(cookie)"), "true");
  EXPECT_EQ(Log(), "test.htc Detach");
}

TEST_F(BehaviorsTest, ElementsAddedLaterGetTheirBehaviours) {
  Load(kBehaviourPage);
  Log();
  Eval(uR"(document.body.insertAdjacentHTML("beforeEnd", "<lumivane:button id='b2'></lumivane:button>"))");
  // The inserted element gets its behaviour only once the page advances, not during the
  // insertAdjacentHTML call itself.
  Advance();
  EXPECT_EQ(Log(), "button Init, button content ready, button document ready");
  EXPECT_EQ(EvalText(u"document.getElementById('b2').Member()"), "member of b2");
}

TEST_F(BehaviorsTest, EventsFiredWhileThePageUnloadsRunNothing) {
  factory_->fireOnDetach = true;
  Load(kBehaviourPage);
  Eval(u"document.getElementById('b1').attachEvent('onchange', function () { external.Boom(); })");
  page_->Unload();
  // The attached handler would fail on external.Boom if it ran; no errors shows that the onchange
  // fired from Detach during unload runs nothing.
  EXPECT_EQ(Errors(), "");
}

TEST_F(BehaviorsTest, PaintingBehavioursDrawOverTheirElement) {
  Load(kBehaviourPage);
  platform::html::RecordingPainter painter(800, 480);
  page_->Paint(painter, Rect{0, 0, 800, 480});
  // The button's behaviour draws at the corner of the button's box, after
  // the button itself.
  size_t button = SIZE_MAX, drawn = SIZE_MAX;
  // Each match overwrites the index, so the last call matching the button's blue fill and the last
  // matching the behaviour's square are the ones compared.
  for (size_t i = 0; i < painter.calls().size(); ++i) {
    const auto& call = painter.calls()[i];
    if (call.color == platform::html::Color::Rgb(0, 0, 255) && call.rect == Rect{10, 10, 40, 20}) button = i;
    if (call.color == platform::html::Color::Rgb(1, 2, 3) && call.rect == Rect{10, 10, 4, 4}) drawn = i;
  }
  ASSERT_NE(drawn, SIZE_MAX) << painter.Dump();
  ASSERT_NE(button, SIZE_MAX) << painter.Dump();
  EXPECT_LT(button, drawn);
}

}  // namespace
}  // namespace page_test
