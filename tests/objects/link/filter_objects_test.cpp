/*
 * Checks that the two script objects showing a filter, CPacketFilter and CPacketWithResponse,
 * answer the IPacketFilter members alike against the COMFilter each exposes. A typed suite builds
 * one object of each kind per test through its Make, keeping both the interface and the filter
 * behind it, so a value set through one side can be read on the other. The tests cover the vtable
 * getters and setters, name lookup with a put through IDispatch, and the answers after
 * IDestroy::Destroy. Each test runs inside the multithreaded apartment entered in SetUp and left
 * in TearDown.
 */
#include "objects/link/filter_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "objects/link/packet_with_response.h"
#include "platform/com/apartment_test_support.h"

namespace {

using platform::MakeComObject;

// The two script objects that show a filter through the IPacketFilter
// members: each answers them through one shared mixin, so they must answer
// alike.
struct PacketFilterObject {
  // Make hands back the object's interface and fills `filter` with the COMFilter it shows, which
  // is what the tests inspect after each put.
  static ComPtr<IPacketFilter> Make(ref<COMFilter>* filter) {
    ComPtr<CPacketFilter> object = MakeComObject<CPacketFilter>();
    *filter = object->Filter();
    return ComPtr<IPacketFilter>::QueryFrom(object->Identity());
  }
};
struct PacketWithResponseObject {
  // For this kind the filter shown is the object's Exchange(), so the members must reach that
  // rather than a filter of its own.
  static ComPtr<IPacketFilter> Make(ref<COMFilter>* filter) {
    ComPtr<CPacketWithResponse> object = MakeComObject<CPacketWithResponse>();
    *filter = object->Exchange();
    return ComPtr<IPacketFilter>::QueryFrom(object->Identity());
  }
};

template <typename Kind>
class ShownFilterMembers : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    object_ = Kind::Make(&filter_);
    ASSERT_TRUE(object_);
    ASSERT_TRUE(filter_);
  }
  void TearDown() override {
    // The object is torn down before both pointers are dropped; after the torn-down test this is
    // the second Destroy on the same object.
    if (ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(object_.Get())) destroy->Destroy();
    object_ = nullptr;
    filter_ = nullptr;
    CoUninitialize();
  }

  ComPtr<IPacketFilter> object_;
  ref<COMFilter> filter_;
};

using ShownFilterKinds = testing::Types<PacketFilterObject, PacketWithResponseObject>;
TYPED_TEST_SUITE(ShownFilterMembers, ShownFilterKinds);

using GetFunctionMember = HRESULT (STDMETHODCALLTYPE IPacketFilter::*)(IDispatch**);
using PutFunctionMember = HRESULT (STDMETHODCALLTYPE IPacketFilter::*)(IDispatch*);
// One row per function-valued property: the script name, its DISPID, member pointers to the
// interface's getter and setter, and the FilterFunction slot they act on, so a single loop can
// drive all four properties.
struct FunctionMember {
  const char16_t* name;
  DISPID id;
  GetFunctionMember get;
  PutFunctionMember put;
  FilterFunction which;
};
const FunctionMember kFunctionMembers[] = {
    {u"FilterPacket", DISPID_PACKETFILTER_FILTERPACKET, &IPacketFilter::get_FilterPacket,
     &IPacketFilter::put_FilterPacket, FilterFunction::kFilterPacket},
    {u"MatchesPacket", DISPID_PACKETFILTER_MATCHESPACKET, &IPacketFilter::get_MatchesPacket,
     &IPacketFilter::put_MatchesPacket, FilterFunction::kMatchesPacket},
    {u"OnFilterMatches", DISPID_PACKETFILTER_ONFILTERMATCHES, &IPacketFilter::get_OnFilterMatches,
     &IPacketFilter::put_OnFilterMatches, FilterFunction::kOnFilterMatches},
    {u"OnFilterMatchFailed", DISPID_PACKETFILTER_ONFILTERMATCHFAILED, &IPacketFilter::get_OnFilterMatchFailed,
     &IPacketFilter::put_OnFilterMatchFailed, FilterFunction::kOnFilterMatchFailed},
};

TYPED_TEST(ShownFilterMembers, EachMemberReachesTheShownFilter) {
  IPacketFilter* object = this->object_.Get();
  COMFilter& filter = *this->filter_;

  EXPECT_EQ(object->put_Enable(0), S_OK);
  EXPECT_EQ(filter.Enable(), 0);
  EXPECT_EQ(object->put_DestroyNow(1), S_OK);
  EXPECT_EQ(filter.DestroyNow(), 1);
  EXPECT_EQ(object->put_Priority(7), S_OK);
  EXPECT_EQ(filter.Priority(), 7);
  LONG value = -1;
  EXPECT_EQ(object->get_Enable(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(object->get_DestroyNow(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(object->get_Priority(&value), S_OK);
  EXPECT_EQ(value, 7);

  ComBSTR name(u"levels");
  EXPECT_EQ(object->put_Name(name.Get()), S_OK);
  BSTR read = nullptr;
  EXPECT_EQ(object->get_Name(&read), S_OK);
  ComBSTR held = ComBSTR::Adopt(read);
  EXPECT_EQ(std::u16string(held.Get(), held.Length()), u"levels");

  // A two-entry pattern with one wildcard must come back as a VARIANT array of two elements, upper
  // bound 1; the element values are checked in the script tests.
  filter.SetPattern({0x1C, kPatternAnyByte});
  ComVariant pattern;
  ASSERT_EQ(object->get_PacketToMatch(&pattern), S_OK);
  ASSERT_EQ(pattern.vt, VT_ARRAY | VT_VARIANT);
  LONG upper = -1;
  ASSERT_EQ(SafeArrayGetUBound(pattern.parray, 1, &upper), S_OK);
  EXPECT_EQ(upper, 1);

  ComPtr<IDispatch> callbacks;
  EXPECT_EQ(object->get_Callbacks(callbacks.AddressOf()), S_OK);
  EXPECT_TRUE(callbacks);

  ComPtr<apartment_test::TestObject> function = MakeComObject<apartment_test::TestObject>();
  // Each function property is set to one test object, must fill its slot, must read back as that
  // same object, and must empty the slot again when set to null.
  for (const FunctionMember& m : kFunctionMembers) {
    SCOPED_TRACE(std::string(m.name, m.name + std::char_traits<char16_t>::length(m.name)));
    EXPECT_EQ((object->*m.put)(function.Get()), S_OK);
    EXPECT_TRUE(filter.HasFunction(m.which));
    ComPtr<IDispatch> got;
    EXPECT_EQ((object->*m.get)(got.AddressOf()), S_OK);
    ASSERT_TRUE(got);
    // COM identity is compared through IUnknown, since the returned IDispatch pointer need not
    // equal the one that was put.
    EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(got.Get()).Get(), function->Identity());
    EXPECT_EQ((object->*m.put)(nullptr), S_OK);
    EXPECT_FALSE(filter.HasFunction(m.which));
  }
}

TYPED_TEST(ShownFilterMembers, ScriptFindsEveryMemberByName) {
  const struct {
    const char16_t* name;
    DISPID id;
  } kNames[] = {
      {u"DestroyNow", DISPID_PACKETFILTER_DESTROYNOW},
      {u"Priority", DISPID_PACKETFILTER_PRIORITY},
      {u"FilterPacket", DISPID_PACKETFILTER_FILTERPACKET},
      {u"MatchesPacket", DISPID_PACKETFILTER_MATCHESPACKET},
      {u"OnFilterMatches", DISPID_PACKETFILTER_ONFILTERMATCHES},
      {u"OnFilterMatchFailed", DISPID_PACKETFILTER_ONFILTERMATCHFAILED},
      {u"name", DISPID_PACKETFILTER_NAME},  // names match without regard to case
      {u"Callbacks", DISPID_PACKETFILTER_CALLBACKS},
      {u"PacketToMatch", DISPID_PACKETFILTER_PACKETTOMATCH},
      {u"Enable", DISPID_PACKETFILTER_ENABLE},
  };
  for (const auto& entry : kNames) {
    // The lowercase "name" still resolves to the Name DISPID because lookup ignores case.
    LPOLESTR names[] = {const_cast<LPOLESTR>(entry.name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(this->object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, entry.id);
  }
  // A put through IDispatch reaches the filter.
  ComVariant zero(LONG{0});
  // IDispatch requires a property put to pass its value as the named argument DISPID_PROPERTYPUT,
  // so cNamedArgs is 1.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&zero, &named, 1, 1};
  EXPECT_EQ(this->object_->Invoke(DISPID_PACKETFILTER_ENABLE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put,
                                  nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(this->filter_->Enable(), 0);
}

TYPED_TEST(ShownFilterMembers, TornDownAnswersFailAfterCheckingOutPointers) {
  IPacketFilter* object = this->object_.Get();
  ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(object);
  ASSERT_TRUE(destroy);
  ASSERT_EQ(destroy->Destroy(), S_OK);

  LONG value = 0;
  // A null out pointer is refused with E_POINTER even after Destroy, so the pointer check comes
  // before the torn-down check.
  EXPECT_EQ(object->get_Enable(nullptr), E_POINTER);
  EXPECT_EQ(object->get_Enable(&value), E_FAIL);
  EXPECT_EQ(object->put_Enable(1), E_FAIL);
  EXPECT_EQ(object->get_DestroyNow(&value), E_FAIL);
  EXPECT_EQ(object->put_DestroyNow(1), E_FAIL);
  EXPECT_EQ(object->get_Priority(&value), E_FAIL);
  EXPECT_EQ(object->put_Priority(1), E_FAIL);
  EXPECT_EQ(object->put_Name(nullptr), E_FAIL);
  EXPECT_EQ(object->put_PacketToMatch(ComVariant()), E_FAIL);
  ComVariant pattern;
  EXPECT_EQ(object->get_PacketToMatch(&pattern), E_FAIL);

  // Out pointers to strings and interfaces are cleared before the failure.
  BSTR name = reinterpret_cast<BSTR>(&value);
  EXPECT_EQ(object->get_Name(&name), E_FAIL);
  EXPECT_EQ(name, nullptr);
  IDispatch* collection = reinterpret_cast<IDispatch*>(&value);
  EXPECT_EQ(object->get_Callbacks(&collection), E_FAIL);
  EXPECT_EQ(collection, nullptr);
  for (const FunctionMember& m : kFunctionMembers) {
    IDispatch* function = reinterpret_cast<IDispatch*>(&value);
    EXPECT_EQ((object->*m.get)(&function), E_FAIL);
    EXPECT_EQ(function, nullptr);
    EXPECT_EQ((object->*m.put)(nullptr), E_FAIL);
  }
}

}  // namespace
