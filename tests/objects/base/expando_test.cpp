/*
 * Checks a dispatch object that creates a member whenever an unknown name is looked up or read,
 * numbers members from 10000 in creation order and matches names regardless of case. It also
 * checks that the object stores values through property put and get, and lists its member names in
 * creation order through IRazurOduziSerialisable. With expando turned off, lookups fail instead of
 * creating members. A second group of tests checks a function object that forwards calls on
 * DISPID_VALUE to one member of a target and rejects every other DISPID and name.
 */
#include "objects/base/expando.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/objects_test_support.h"
#include "platform/com/apartment_test_support.h"

namespace {

using apartment_test::TestObject;
using objects_test::IdOf;

// EXPECT is used rather than ASSERT because gtest's ASSERT cannot be used in a function that
// returns a value.
ComPtr<IDispatchEx> NewExpando() {
  ComPtr<IDispatchEx> object;
  EXPECT_EQ(CreateDispExObject(object.AddressOf()), S_OK);
  return object;
}

std::vector<std::u16string> MemberNames(IUnknown* object) {
  auto serialisable = ComPtr<IRazurOduziSerialisable>::QueryFrom(object);
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(serialisable->GetMemberNames(&array), S_OK);
  std::vector<std::u16string> names;
  // high starts below low so that the loop runs zero times if the bound queries fail.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  EXPECT_EQ(low, 0);
  for (LONG i = low; i <= high; ++i) {
    BSTR name = nullptr;
    // SafeArrayGetElement hands back a copy of the BSTR, so each copy is freed once it has been
    // stored.
    SafeArrayGetElement(array, &i, &name);
    names.emplace_back(name, SysStringLen(name));
    SysFreeString(name);
  }
  SafeArrayDestroy(array);
  return names;
}

TEST(DispExObject, UnknownNamesBecomeEmptyMembersNumberedFrom10000) {
  ComPtr<IDispatchEx> object = NewExpando();
  // The first name looked up gets 10000 and the next gets 10001, because IDs follow lookup order.
  EXPECT_EQ(IdOf(object.Get(), u"length"), 10000);
  EXPECT_EQ(IdOf(object.Get(), u"0"), 10001);
  // Names match regardless of case.
  EXPECT_EQ(IdOf(object.Get(), u"LENGTH"), 10000);

  // Reading an unknown member creates it empty, and it is listed after.
  ComVariant value;
  DISPPARAMS none{};
  DISPID id = IdOf(object.Get(), u"Missing");
  EXPECT_EQ(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                           nullptr),
            S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  // Missing was the third member created, so it holds 10002, and the next new name gets 10003.
  EXPECT_EQ(MemberNames(object.Get()), (std::vector<std::u16string>{u"length", u"0", u"Missing"}));

  // GetDispID creates too, whatever the caller's flags.
  ComBSTR name(u"viaEx");
  EXPECT_EQ(object->GetDispID(name.Get(), fdexNameCaseSensitive, &id), S_OK);
  EXPECT_EQ(id, 10003);
}

TEST(DispExObject, GetIDsOfNamesTakesExactlyOneName) {
  ComPtr<IDispatchEx> object = NewExpando();
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"a"), const_cast<LPOLESTR>(u"b")};
  DISPID ids[2];
  // Two names in one call are rejected, even though both are new and could have been created.
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), DISP_E_NONAMEDARGS);
}

TEST(DispExObject, StoresValuesAndDescribesItselfToTheWriter) {
  ComPtr<IDispatchEx> object = NewExpando();
  DISPID id = IdOf(object.Get(), u"Level");
  ComVariant level(LONG{42});
  DISPID putId = DISPID_PROPERTYPUT;
  // The single argument is named DISPID_PROPERTYPUT, as a property put requires.
  DISPPARAMS put{&level, &putId, 1, 1};
  ASSERT_EQ(object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  ComVariant read;
  DISPPARAMS none{};
  ASSERT_EQ(object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &read, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(read.vt, VT_I4);
  EXPECT_EQ(read.lVal, 42);

  auto serialisable = ComPtr<IRazurOduziSerialisable>::QueryFrom(object.Get());
  ComBSTR type;
  ASSERT_EQ(serialisable->GetTypeName(&type), S_OK);
  EXPECT_EQ(type.View(), u"Object");
  VARIANT_BOOL expando = VARIANT_FALSE;
  EXPECT_EQ(serialisable->GetExpando(&expando), S_OK);
  EXPECT_EQ(expando, VARIANT_TRUE);

  // With expando off (as the writer sets it while listing), lookups create
  // nothing.
  serialisable->PutExpando(VARIANT_FALSE);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"other")};
  // The unknown name now fails, and Level stays the only member listed.
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(MemberNames(object.Get()), (std::vector<std::u16string>{u"Level"}));
  EXPECT_EQ(serialisable->GetMemberNames(nullptr), E_POINTER);
  EXPECT_EQ(CreateDispExObject(nullptr), E_POINTER);
}

TEST(FunctionObject, CallsItsOneMemberAsAMethod) {
  ComPtr<TestObject> target = platform::MakeComObject<TestObject>();
  std::vector<WORD> seen;
  target->On(u"SendPreset", 31, [&](DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
    seen.push_back(static_cast<WORD>(params->cArgs));
    if (result) ComVariant(LONG{7}).Detach(result);
    return S_OK;
  });
  ComPtr<IDispatch> function;
  ASSERT_EQ(CreateDispatchFunctionObject(target.Get(), 31, function.AddressOf()), S_OK);
  EXPECT_EQ(CreateDispatchFunctionObject(nullptr, 31, function.AddressOf()), E_INVALIDARG);
  ASSERT_EQ(CreateDispatchFunctionObject(target.Get(), 31, function.AddressOf()), S_OK);

  ComVariant arg(LONG{3});
  // One positional argument with no named arguments; the target records cArgs as 1.
  DISPPARAMS one{&arg, nullptr, 1, 0};
  ComVariant result;
  // Script reading the function as a value: get with method.
  EXPECT_EQ(function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                             DISPATCH_METHOD | DISPATCH_PROPERTYGET, &one, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.lVal, 7);
  // Only DISPID_VALUE is forwarded; DISPID 1 fails even though the target has a member with that
  // number.
  EXPECT_EQ(
      function->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
      DISP_E_MEMBERNOTFOUND);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"call")};
  DISPID id;
  EXPECT_EQ(function->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  // seen has a single entry because the calls that failed never reached the target.
  EXPECT_EQ(seen, (std::vector<WORD>{1}));
}

}  // namespace
