#include "objects/link/filters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/dispatch_helpers.h"
#include "objects/link/filter_objects.h"
#include "objects/link/packet_object.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "platform/com/apartment_test_support.h"
#include "platform/script/script_test_util.h"
#include "support/dispatch_stub.h"

namespace {

using apartment_test::StaThread;
using apartment_test::Worker;
using network_test::Bytes;
using network_test::Frame;
using objects_test::NewPacket;
using platform::MakeComObject;
constexpr WORD kAny = kPatternAnyByte;

// Runs `body` on a new thread of the multithreaded apartment, as the
// library's dispatch and sending threads are.
template <typename Body>
void OnLibraryThread(Body body) {
  Worker worker([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    body();
    CoUninitialize();
  });
  worker.Join();
}

// A C++ filter with a fixed answer that counts its runs.
class CountingFilter : public FilterBase {
 public:
  explicit CountingFilter(LONG answer = 0) : answer_(answer) {}
  LONG FilterPacket(const ref<PacketBase>& packet) override {
    ++runs;
    if (onRun) onRun(*this);
    return answer_;
  }
  std::atomic<int> runs{0};
  std::function<void(CountingFilter&)> onRun;

 private:
  const LONG answer_;
};

// ---- The pattern test ----

struct PatternCase {
  const char* name;
  std::vector<WORD> pattern;
  Bytes packet;
  bool matches;
};

class PatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, PrefixTestWithWildcards) {
  const PatternCase& c = GetParam();
  ref<COMFilter> filter(new COMFilter);
  filter->SetPattern(c.pattern);
  ref<PacketBase> packet = NewPacket(c.packet);
  EXPECT_EQ(filter->Match(packet), c.matches);
  EXPECT_EQ(filter->FilterPacket(packet), 0);  // a match alone consumes nothing
}

INSTANTIATE_TEST_SUITE_P(
    Filters, PatternTest,
    testing::Values(
        PatternCase{"EmptyPatternNeverMatches", {}, Frame({0x1C, 5, 0, 0x60, 0, 0, 1}), false},
        PatternCase{"AreaAndOpcode", {0x1C, 5, kAny, 0x60}, Frame({0x1C, 5, 9, 0x60, 0, 0, 1}), true},
        PatternCase{"OtherOpcode", {0x1C, 5, kAny, 0x60}, Frame({0x1C, 5, 9, 0x61, 0, 0, 1}), false},
        PatternCase{"OtherArea", {0x1C, 5, kAny, 0x60}, Frame({0x1C, 6, 0, 0x60, 0, 0, 1}), false},
        // Bytes beyond the pattern are not looked at.
        PatternCase{"PrefixOfALongFrame", {0xAC}, Bytes{0xAC, 1, 0x81, 0, 0, 0, 0, 0}, true},
        // Wildcards beyond the packet's end pass; bytes do not.
        PatternCase{"WildcardPastTheEnd", {0x5C, kAny}, Bytes{0x5C}, true},
        PatternCase{"BytePastTheEnd", {0x5C, 0x10}, Bytes{0x5C}, false},
        PatternCase{"OnlyWildcardsOnAnEmptyPacket", {kAny, kAny}, Bytes{}, true}),
    [](const testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

// ---- Lists ----

TEST(PacketFilters, RunInTheOrderAddedUntilOneConsumesExactlyOne) {
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  // Answers other than exactly 1 let the packet go on.
  ref<CountingFilter> first(new CountingFilter(2));
  ref<CountingFilter> second(new CountingFilter(1));
  ref<CountingFilter> third(new CountingFilter(0));
  first->SetPriority(1);
  second->SetPriority(10);  // priorities change nothing
  list->AddFilter(first);
  list->AddFilter(second);
  list->AddFilter(third);
  list->AddFilter(nullptr);  // ignored
  EXPECT_EQ(list->Size(), 3);

  EXPECT_EQ(list->Process(NewPacket({0x1C})), 1);
  EXPECT_EQ(first->runs, 1);
  EXPECT_EQ(second->runs, 1);
  EXPECT_EQ(third->runs, 0);

  // Without the consuming filter, every filter is asked and none consumed.
  EXPECT_EQ(list->Remove(1), S_OK);
  EXPECT_FALSE(list->RunFilters(NewPacket({0x1C})));
  EXPECT_EQ(third->runs, 1);
  list->Destroy();
  EXPECT_EQ(list->Size(), 0);
}

TEST(PacketFilters, DestroyNowLeavesAtTheNextCleanUp) {
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  ref<CountingFilter> leaving(new CountingFilter(0));
  ref<CountingFilter> staying(new CountingFilter(0));
  leaving->SetPattern({0x1C});
  leaving->onRun = [](CountingFilter& self) { self.SetDestroyNow(1); };
  list->AddFilter(leaving);
  list->AddFilter(staying);

  // Asked in the run that marks it; gone after that run's clean-up.
  EXPECT_FALSE(list->RunFilters(NewPacket({0x1C})));
  EXPECT_EQ(list->Size(), 2);
  EXPECT_EQ(list->Process(NewPacket({0x1C})), 0);
  EXPECT_EQ(leaving->runs, 2);
  EXPECT_EQ(list->Size(), 1);
  EXPECT_TRUE(leaving->Pattern().empty());
  EXPECT_EQ(list->Filters()[0], staying);

  // A mark set outside a run is acted on by the next add.
  staying->SetDestroyNow(1);
  list->AddFilter(ref<FilterBase>(new CountingFilter(0)));
  EXPECT_EQ(list->Size(), 1);
  EXPECT_NE(list->Filters()[0], staying);
  list->Destroy();
}

TEST(PacketFilters, ScriptSideAddAndRemove) {
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  ComPtr<CPacketFilter> script = MakeComObject<CPacketFilter>();
  ref<COMFilter> filter = script->Filter();
  filter->SetPattern({0x1C, 5});

  EXPECT_EQ(list->Add(ComVariant(static_cast<IDispatch*>(script.Get()))), S_OK);
  LONG count = 0;
  EXPECT_EQ(list->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(list->Filters()[0].Get(), filter.Get());

  // Only filters can be added; a bare VT_UNKNOWN must be a placeholder.
  ComPtr<apartment_test::TestObject> other = MakeComObject<apartment_test::TestObject>();
  EXPECT_EQ(list->Add(ComVariant(static_cast<IDispatch*>(other.Get()))), E_NOINTERFACE);
  EXPECT_EQ(list->Add(ComVariant(LONG{3})), E_NOINTERFACE);
  EXPECT_EQ(list->Add(ComVariant(static_cast<IUnknown*>(script->Identity()))), E_NOINTERFACE);
  EXPECT_EQ(list->Size(), 1);

  EXPECT_EQ(list->Remove(-1), E_INVALIDARG);
  EXPECT_EQ(list->Remove(1), E_INVALIDARG);
  EXPECT_EQ(list->Remove(0), S_OK);
  EXPECT_EQ(list->Size(), 0);
  // A filter taken out of a list loses its pattern.
  EXPECT_TRUE(filter->Pattern().empty());
  script->Destroy();
}

TEST(PacketFilters, AFilterMayChangeItsOwnListWhileItRuns) {
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  ref<CountingFilter> added(new CountingFilter(0));
  ref<CountingFilter> self(new CountingFilter(0));
  CPacketFilters* raw = list.Get();
  // The change is made on another thread while this run waits for it, as a
  // page's script changes a list from the page's thread while the dispatch
  // thread waits for that script: the list is not locked during the run.
  self->onRun = [raw, added](CountingFilter& me) {
    Worker page([&] {
      raw->RemoveFilter(&me);
      raw->AddFilter(added);
    });
    page.Join();
  };
  list->AddFilter(self);
  EXPECT_EQ(list->Process(NewPacket({0x5C})), 0);
  // The run in progress kept its copy; the next packet sees the change.
  EXPECT_EQ(added->runs, 0);
  EXPECT_EQ(list->Process(NewPacket({0x5C})), 0);
  EXPECT_EQ(self->runs, 1);
  EXPECT_EQ(added->runs, 1);
  list->Destroy();
}

// Two threads run one list while a third adds and removes filters: the
// list's lock covers only its vector, and a removed filter lives until the
// runs that hold it end.
TEST(PacketFilters, RunFromTwoThreadsWhileAnotherChangesTheList) {
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  ref<CountingFilter> resident(new CountingFilter(0));
  resident->SetPattern({0x1C});
  list->AddFilter(resident);
  constexpr int kRuns = 2000;
  std::atomic<bool> stop{false};

  auto runner = [&] {
    ref<PacketBase> packet = NewPacket(Frame({0x1C, 1, 0, 0x60, 0, 0, 1}));
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(list->Process(packet), 0);
  };
  std::thread changer([&] {
    int changes = 0;
    while (!stop.load() || changes < 100) {
      ref<CountingFilter> visitor(new CountingFilter(0));
      visitor->SetPattern({0x5C});
      list->AddFilter(visitor);
      list->RemoveFilter(visitor.Get());
      ref<CountingFilter> marked(new CountingFilter(0));
      marked->SetDestroyNow(1);  // added, then dropped by a runner's clean-up
      list->AddFilter(marked);
      ++changes;
    }
  });
  std::thread a(runner);
  std::thread b(runner);
  a.join();
  b.join();
  stop = true;
  changer.join();

  EXPECT_EQ(resident->runs, 2 * kRuns);
  list->Cleanup();
  EXPECT_EQ(list->Size(), 1);
  list->Destroy();
}

// ---- The placeholder of a page's filter ----

// A data context that records its placeholders, as a page's view does.
class RecordingContext : public test_support::DispatchStub<platform::AgileComObject<IDataContext>> {
 public:
  STDMETHODIMP DestroyDependantObjects() override {
    std::vector<ComPtr<IPlaceHolder>> placeholders;
    placeholders.swap(placeholders_);
    for (auto& placeholder : placeholders) placeholder->Remove();
    return S_OK;
  }
  STDMETHODIMP AddDependantObject(IPlaceHolder* placeholder) override {
    placeholders_.emplace_back(placeholder);
    return S_OK;
  }
  STDMETHODIMP RemoveDependantObject(IPlaceHolder* placeholder) override { return placeholder->Remove(); }
  STDMETHODIMP _Breakout(IDispatch**) override { return E_NOTIMPL; }

  size_t Count() const { return placeholders_.size(); }

 private:
  std::vector<ComPtr<IPlaceHolder>> placeholders_;
};

// The view's part of a call: TestInvoke, the context for a placeholder
// argument, then the call itself.
HRESULT AddThroughView(CPacketFilters* list, IDataContext* context, VARIANT argument) {
  ComVariant copy(argument);
  DISPPARAMS params{&copy, nullptr, 1, 0};
  DISPID id = DISPID_PACKETFILTERS_ADD;
  WORD flags = DISPATCH_METHOD;
  RETURN_IF_FAILED(list->TestInvoke(&id, &params, &flags));
  if (copy.vt == VT_UNKNOWN) {
    if (ComPtr<IPlaceHolder> placeholder = ComPtr<IPlaceHolder>::QueryFrom(copy.punkVal)) {
      placeholder->put_Context(context);
    }
  }
  return list->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, nullptr, nullptr, nullptr);
}

TEST(FilterPlaceHolder, APagesFilterLeavesWithThePage) {
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  ComPtr<RecordingContext> context = MakeComObject<RecordingContext>();
  ComPtr<CPacketFilter> pages = MakeComObject<CPacketFilter>();
  ComPtr<CPacketFilter> own = MakeComObject<CPacketFilter>();

  EXPECT_EQ(AddThroughView(list.Get(), context.Get(), ComVariant(static_cast<IDispatch*>(pages.Get()))),
            S_OK);
  EXPECT_EQ(list->Add(ComVariant(static_cast<IDispatch*>(own.Get()))), S_OK);  // not through a view
  EXPECT_EQ(context->Count(), 1u);
  EXPECT_EQ(list->Size(), 2);

  EXPECT_EQ(context->DestroyDependantObjects(), S_OK);
  // The page's filter is out of the list and its object torn down.
  ASSERT_EQ(list->Size(), 1);
  EXPECT_EQ(list->Filters()[0].Get(), own->Filter().Get());
  EXPECT_FALSE(pages->Filter());
  LONG value = 0;
  EXPECT_EQ(pages->get_Enable(&value), E_FAIL);
  own->Destroy();
  list->Destroy();
}

TEST(FilterPlaceHolder, WhatTheListAllowsThroughAView) {
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  ComPtr<RecordingContext> context = MakeComObject<RecordingContext>();
  ComPtr<apartment_test::TestObject> other = MakeComObject<apartment_test::TestObject>();
  EXPECT_EQ(AddThroughView(list.Get(), context.Get(), ComVariant(static_cast<IDispatch*>(other.Get()))),
            E_NOINTERFACE);
  // A value that gives no object goes to Add unchanged, which refuses it.
  EXPECT_EQ(AddThroughView(list.Get(), context.Get(), ComVariant(LONG{7})), E_NOINTERFACE);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  WORD flags = DISPATCH_METHOD;
  DISPID id = DISPID_PACKETFILTERS_ADD;
  EXPECT_EQ(list->TestInvoke(&id, &none, &flags), DISP_E_BADPARAMCOUNT);
  id = DISPID_PACKETFILTERS_REMOVE;
  EXPECT_EQ(list->TestInvoke(&id, &none, &flags), S_OK);
  id = DISPID_PACKETFILTERS_COUNT;
  EXPECT_EQ(list->TestInvoke(&id, &none, &flags), S_FALSE);
  EXPECT_EQ(list->TestResult(DISPID_PACKETFILTERS_COUNT), S_OK);
  EXPECT_EQ(context->Count(), 0u);
  EXPECT_EQ(list->Size(), 0);
}

// ---- Match objects ----

struct MatchCase {
  const char* name;
  Bytes frame;
  LONG expected;
};

class MatchObjectTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchObjectTest, LogicalAreaJoinOpcode) {
  const MatchCase& c = GetParam();
  ComPtr<IDispatch> match;
  ASSERT_EQ(CreateMatchLogicalAreaJoin(5, 0x02, 0x60, match.AddressOf()), S_OK);
  ComPtr<IDispatch> linked;
  ASSERT_EQ(CreateMatchLogicalAreaLinkJoin(9, 5, 0x02, 0x60, linked.AddressOf()), S_OK);
  ComPtr<IDispatch> packet = MakePacketObject(NewPacket(c.frame));
  ASSERT_TRUE(packet);

  // Called as a filter calls a function: the packet, and `this` named.
  ComPtr<CPacketFilter> filter = MakeComObject<CPacketFilter>();
  ComVariant result;
  EXPECT_EQ(CallFunctionWithThis(match.Get(), ComVariant(packet.Get()), &result, filter.Get()), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, c.expected);
  bool predicate = false;
  EXPECT_EQ(CallScriptPredicate(packet.Get(), &predicate, match.Get(), filter.Get()), S_OK);
  EXPECT_EQ(predicate, c.expected == 1);

  // The link form also accepts its base link area.
  Bytes toBase = c.frame;
  if (toBase.size() >= 8 && toBase[1] == 5) {
    toBase[1] = 9;
    toBase[7] = ShortFrameChecksum(toBase.data(), 7);
    ComPtr<IDispatch> basePacket = MakePacketObject(NewPacket(toBase));
    ComVariant viaLink;
    ComVariant viaPlain;
    EXPECT_EQ(CallScriptCallback(linked.Get(), ComVariant(basePacket.Get()), &viaLink), S_OK);
    EXPECT_EQ(CallScriptCallback(match.Get(), ComVariant(basePacket.Get()), &viaPlain), S_OK);
    EXPECT_EQ(viaLink.lVal, c.expected);
    EXPECT_EQ(viaPlain.lVal, 0);
  }
  filter->Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Filters, MatchObjectTest,
    testing::Values(MatchCase{"SameAreaSharedJoinBit", Frame({0x1C, 5, 0, 0x60, 0, 0, 0x03}), 1},
                    MatchCase{"AreaZero", Frame({0x1C, 0, 0, 0x60, 0, 0, 0x03}), 1},
                    MatchCase{"NoSharedJoinBit", Frame({0x1C, 5, 0, 0x60, 0, 0, 0x04}), 0},
                    MatchCase{"OtherOpcode", Frame({0x1C, 5, 0, 0x61, 0, 0, 0x03}), 0},
                    MatchCase{"OtherArea", Frame({0x1C, 6, 0, 0x60, 0, 0, 0x03}), 0},
                    MatchCase{"PhysicalFrame", Frame({0x5C, 5, 0, 0x60, 0, 0, 0x03}), 0},
                    MatchCase{"ShortFrame", Bytes{0x1C, 5, 0, 0x60, 0, 0}, 0}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// ---- Script filters on a real engine ----

// A page: an engine on a single-threaded apartment thread; the library's
// threads call its functions through the global interface table.
class ScriptFilters : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterPacketFilterClass(), S_OK);
    list_ = CreatePacketFilters();
    sta_.Run([this] {
      engine_ = std::make_unique<script_test::TestEngine>();
      engine_->AddItem(u"list", list_->Identity());
    });
  }
  void TearDown() override {
    list_->Destroy();
    sta_.Run([this] {
      // Script filters live in a cycle with their objects until torn down.
      for (auto& filter : made_) filter->Destroy();
      engine_.reset();
    });
  }

  // Runs script on the page's thread.
  HRESULT Run(const std::u16string& code) {
    return sta_.Run([&] { return engine_->Run(code); });
  }
  std::string Eval(const std::u16string& expression) {
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }
  // Keeps the filter objects script made in `made` for the tear-down.
  void Adopt() {
    sta_.Run([&] {
      ComVariant made = engine_->Eval(u"made");
      LONG length = 0;
      ASSERT_TRUE(GetScriptArrayLength(made.pdispVal, &length));
      for (LONG i = 0; i < length; ++i) {
        ComVariant element;
        ASSERT_TRUE(GetPropertyByIndexName(made.pdispVal, i, &element));
        made_.push_back(ComPtr<IDestroy>::QueryFrom(element.pdispVal));
      }
    });
  }
  // Runs the list on a library thread: the functions run on the page's.
  LONG Process(const Bytes& frame) {
    LONG consumed = -1;
    OnLibraryThread([&] { consumed = list_->Process(NewPacket(frame)); });
    return consumed;
  }

  StaThread sta_;
  ComPtr<CPacketFilters> list_;
  std::unique_ptr<script_test::TestEngine> engine_;
  std::vector<ComPtr<IDestroy>> made_;
};

TEST_F(ScriptFilters, PatternAndFunctionsDecideFromAWorker) {
  ASSERT_EQ(
      Run(u"var made = [], log = [];\n"
          u"function filter(name) {\n"
          u"  var f = new ActiveXObject('Lumivane.PacketFilter');\n"
          u"  f.Name = name; made.push(f); list.Add(f); return f;\n"
          u"}\n"
          // Pattern: level reports of area 5, consumed by OnFilterMatches
          // when the level is full; callbacks see every match.
          u"var levels = filter('levels');\n"
          u"levels.PacketToMatch = [0x1c, 5, null, 0x60];\n"
          u"levels.OnFilterMatches = function (p) {\n"
          u"  log.push(this.Name + ':' + p.Item(4)); return p.Item(4) == 0;\n"
          u"};\n"
          u"levels.OnFilterMatchFailed = function (p) { log.push('miss:' + p.Item(1)); return false; };\n"
          u"var heard = 0; levels.Callbacks.Add(function (p) { ++heard; return true; });\n"
          // Function test: physical frames of box 7; disabled, but its
          // FilterPacket replaces everything else.
          u"var boxes = filter('boxes');\n"
          u"boxes.FilterPacket = function (p) {\n"
          u"  log.push(this.Name); return p.Item(0) == 0x5c && p.Item(2) == 7;\n"
          u"};\n"
          u"boxes.Enable = 0;\n"
          // A function that fails counts as no match.
          u"var broken = filter('broken');\n"
          u"broken.MatchesPacket = function (p) { throw new Error('bad'); };\n"
          u"broken.OnFilterMatches = function (p) { log.push('never'); return true; };"),
      S_OK);
  Adopt();

  const struct {
    Bytes frame;
    LONG consumed;
  } kCases[] = {
      {Frame({0x1C, 5, 2, 0x60, 0, 0, 1}), 1},     // levels: full, consumed
      {Frame({0x1C, 5, 2, 0x60, 0x80, 0, 1}), 0},  // levels: matched, not consumed
      {Frame({0x1C, 6, 2, 0x60, 0, 0, 1}), 0},     // other area: OnFilterMatchFailed
      {Frame({0x5C, 1, 7, 0x43, 1, 0, 1}), 1},     // boxes consumes
      {Frame({0x5C, 1, 8, 0x43, 1, 0, 1}), 0},     // nobody does
  };
  for (const auto& c : kCases) EXPECT_EQ(Process(c.frame), c.consumed);

  EXPECT_EQ(Eval(u"log.join()"), "levels:0,levels:128,boxes,miss:6,boxes,miss:1,boxes,miss:1,boxes");
  EXPECT_EQ(Eval(u"heard"), "2");
  EXPECT_EQ(Eval(u"levels.Name + ':' + levels.Enable + ':' + boxes.Enable"), "levels:1:0");
}

TEST_F(ScriptFilters, PropertiesAsScriptSeesThem) {
  ASSERT_EQ(Run(u"var made = [];\n"
                u"var f = new ActiveXObject('Lumivane.PacketFilter.1'); made.push(f);\n"
                u"f.PacketToMatch = [0x1c, 5, null, 0x60, undefined, 'x', 300];\n"
                u"var pattern = f.PacketToMatch;\n"
                u"f.Priority = 10; f.DestroyNow = 1; f.Tag = 'own member';\n"
                u"function fn(p) { return true; }\n"
                u"f.MatchesPacket = fn;\n"
                u"var got = f.MatchesPacket;\n"
                u"f.MatchesPacket = null;\n"
                u"var emptied;\n"
                u"try { f.PacketToMatch = []; } catch (e) { emptied = 'refused'; }"),
            S_OK);
  Adopt();
  ref<FilterBase> filter = FilterOfScriptObject(made_[0].Get());
  ASSERT_TRUE(filter);
  // Null and undefined are wildcards, and so are values that are no byte.
  EXPECT_EQ(Eval(u"emptied"), "refused");
  EXPECT_TRUE(filter->Pattern().empty());
  // No name reads as the empty string.
  EXPECT_EQ(Eval(u"typeof f.Name + ':' + f.Name"), "string:");
  EXPECT_EQ(Eval(u"f.Priority + ':' + f.DestroyNow + ':' + f.Tag"), "10:1:own member");
  EXPECT_EQ(Eval(u"got === fn"), "true");
  EXPECT_EQ(Eval(u"f.MatchesPacket"), "null");
  EXPECT_EQ(Eval(u"f.Callbacks.Count"), "0");

  // The pattern script read before it was emptied.
  sta_.Run([&] {
    ComVariant pattern = engine_->Eval(u"pattern");
    ASSERT_EQ(pattern.vt, VT_ARRAY | VT_VARIANT);
    LONG upper = -1;
    ASSERT_EQ(SafeArrayGetUBound(pattern.parray, 1, &upper), S_OK);
    ASSERT_EQ(upper, 6);
    const WORD expected[] = {0x1C, 5, kAny, 0x60, kAny, kAny, kAny};
    for (LONG i = 0; i <= upper; ++i) {
      ComVariant entry;
      ASSERT_EQ(SafeArrayGetElement(pattern.parray, &i, &entry), S_OK);
      if (expected[i] == kAny) {
        EXPECT_EQ(entry.vt, VT_EMPTY) << i;
      } else {
        EXPECT_EQ(entry.vt, VT_UI1) << i;
        EXPECT_EQ(entry.bVal, expected[i]) << i;
      }
    }
  });
}

TEST(ScriptPredicate, ConvertsTheResultAndKeepsItOnFailure) {
  ComPtr<apartment_test::TestObject> function = MakeComObject<apartment_test::TestObject>();
  ComVariant answer;
  HRESULT failure = S_OK;
  function->On(u"", DISPID_VALUE, [&](DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
    if (FAILED(failure)) return failure;
    return VariantCopy(result, &answer);
  });
  ComPtr<IDispatch> packet = MakePacketObject(NewPacket({0x1C}));
  const struct {
    ComVariant answer;
    bool expected;
  } kCases[] = {
      {ComVariant(true), true},     {ComVariant(false), false}, {ComVariant(LONG{1}), true},
      {ComVariant(LONG{0}), false}, {ComVariant(), false},      {ComVariant(u"maybe"), false},
  };
  for (const auto& c : kCases) {
    answer = c.answer;
    bool result = !c.expected;
    EXPECT_EQ(CallScriptPredicate(packet.Get(), &result, function.Get(), nullptr), S_OK);
    EXPECT_EQ(result, c.expected);
  }
  failure = E_UNEXPECTED;
  bool untouched = true;
  EXPECT_EQ(CallScriptPredicate(packet.Get(), &untouched, function.Get(), nullptr), E_UNEXPECTED);
  EXPECT_TRUE(untouched);
}

}  // namespace
