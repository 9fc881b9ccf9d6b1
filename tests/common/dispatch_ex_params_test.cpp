#include "common/dispatch_ex_params.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch_ex_impl.h"
#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "support/dispatch_stub.h"

namespace {

constexpr DWORD kInsensitive = fdexNameCaseInsensitive;
constexpr DWORD kSensitive = fdexNameCaseSensitive;

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}
#define EXPECT_HR(expected, expr) EXPECT_EQ(Hex(expected), Hex(expr))
#define ASSERT_HR(expected, expr) ASSERT_EQ(Hex(expected), Hex(expr))

ComVariant I4(LONG x) { return ComVariant(x); }
ComVariant Str(std::u16string_view s) { return ComVariant(s); }

std::u16string NameOf(const CDispatchExParams& table, DISPID id) {
  ComBSTR name;
  if (FAILED(table.LookupMember(id, &name, nullptr, nullptr))) return u"<none>";
  return name.Str();
}

DISPID Store(CDispatchExParams& table, std::u16string_view name, const VARIANT& value,
             DWORD flags = kInsensitive) {
  DISPID id = DISPID_UNKNOWN;
  EXPECT_HR(S_OK, table.SetValue(name, flags, &value, &id));
  return id;
}

// The arguments of a call, given in source order (DISPPARAMS holds them
// last first). A property put names its value DISPID_PROPERTYPUT, as script
// engines do.
class CallArgs {
 public:
  explicit CallArgs(std::vector<ComVariant> sourceOrder = {}, bool namedPut = false)
      : args_(sourceOrder.rbegin(), sourceOrder.rend()) {
    params_.rgvarg = args_.empty() ? nullptr : args_.data();
    params_.cArgs = static_cast<UINT>(args_.size());
    if (namedPut) {
      params_.rgdispidNamedArgs = &putId_;
      params_.cNamedArgs = 1;
    }
  }
  CallArgs(const CallArgs&) = delete;
  DISPPARAMS* get() { return &params_; }

 private:
  std::vector<ComVariant> args_;
  DISPID putId_ = DISPID_PROPERTYPUT;
  DISPPARAMS params_{nullptr, nullptr, 0, 0};
};

// A C++ object that can be stored in a member and called as its value:
// records how it was invoked and answers a configured result.
class RecordingFunction : public test_support::DispatchStub<platform::ComObject<IDispatch>> {
 public:
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    ++calls;
    lastId = id;
    lastLcid = lcid;
    lastFlags = flags;
    lastArgs.clear();
    for (UINT i = params->cArgs; i-- > 0;) lastArgs.emplace_back(params->rgvarg[i]);
    if (result && SUCCEEDED(answer)) {
      ComVariant(LONG{42}).Detach(result);
    }
    return answer;
  }

  HRESULT answer = S_OK;
  int calls = 0;
  DISPID lastId = DISPID_UNKNOWN;
  LCID lastLcid = 0;
  WORD lastFlags = 0;
  std::vector<ComVariant> lastArgs;
};

// ---- Numbering ----

TEST(DispatchExParamsNumbering, NewTablesCountFromOneOrFromTheirFirstDispID) {
  CDispatchExParams plain;
  EXPECT_EQ(1, Store(plain, u"a", I4(1)));
  EXPECT_EQ(2, Store(plain, u"b", I4(2)));

  CDispatchExParams script;
  script.SetFirstDispID(10000);
  EXPECT_EQ(10000, Store(script, u"Level", I4(1)));
  EXPECT_EQ(10001, Store(script, u"Area", I4(2)));
  EXPECT_EQ(10002, script.NextNewDispID());
}

TEST(DispatchExParamsNumbering, ReservedDeclaredIdsMoveTheFirstDynamicDispID) {
  std::vector<DISPID> oneTo37;
  for (DISPID id = 1; id <= 37; ++id) oneTo37.push_back(id);
  // Inherited members of a dual interface sit from 0x60000000 up.
  std::vector<DISPID> withInherited = oneTo37;
  for (DISPID id : {0x60000000, 0x60000001, 0x60000002, 0x60010000, 0x60010003}) withInherited.push_back(id);

  struct Case {
    const char* name;
    std::vector<DISPID> declared;
    DISPID expectedNext;
  } cases[] = {
      {"members 1 to 37", oneTo37, 38},
      {"members 1 to 37 and the inherited ones", withInherited, 38},
      {"automatic ids of two methods", {0x60030000, 0x60030001}, 0x60030002},
      {"only the special ids below 1 leave the start alone", {DISPID_NEWENUM, DISPID_VALUE}, 1},
      {"the largest gap wins over an earlier one", {1, 2, 3, 100, 101}, 102},
      {"of equal largest gaps the first wins", {1, 0x40000000}, 2},
      {"unsorted and repeated ids", {5, 3, 3, 4, -4}, 6},
      {"nothing declared", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDispatchExParams table;
    EXPECT_HR(S_OK, table.ReserveTypeInfoDispIDs(c.declared.data(), c.declared.size()));
    EXPECT_EQ(c.expectedNext, table.NextNewDispID());
  }
}

// A class whose two declared methods carry automatic identifiers.
class CAutoIds {
 public:
  HRESULT Load() { return S_OK; }
  HRESULT Save() { return S_OK; }
  static platform::DispTable<CAutoIds> DispatchMembers() {
    static const platform::DispMember<CAutoIds> kMembers[] = {
        platform::DispMethod(u"Load", 0x60030000, &CAutoIds::Load),
        platform::DispMethod(u"Save", 0x60030001, &CAutoIds::Save),
    };
    return kMembers;
  }
};

TEST(DispatchExParamsNumbering, ReservesFromADispatchTable) {
  CDispatchExParams table;
  ASSERT_HR(S_OK, table.ReserveTypeInfoDispIDs(CAutoIds::DispatchMembers()));
  EXPECT_EQ(0x60030002, Store(table, u"StartPage", Str(u"index.htm")));
}

TEST(DispatchExParamsNumbering, MembersStoredBeforeTheReservationKeepTheirIdsAndAreNeverShadowed) {
  CDispatchExParams table;
  EXPECT_EQ(1, Store(table, u"PacketDelay", I4(80)));
  for (int i = 0; i < 49; ++i) Store(table, u"k" + platform::FromUtf8(std::to_string(i)), I4(i));
  ASSERT_EQ(51, table.NextNewDispID());

  std::vector<DISPID> oneTo37;
  for (DISPID id = 1; id <= 37; ++id) oneTo37.push_back(id);
  ASSERT_HR(S_OK, table.ReserveTypeInfoDispIDs(oneTo37.data(), oneTo37.size()));
  // Moving the next DISPID back to 38 would hand out 38..50 a second time.
  EXPECT_EQ(51, table.NextNewDispID());
  DISPID id = 0;
  EXPECT_HR(S_OK, table.LookupName(u"PacketDelay", 0, &id));
  EXPECT_EQ(1, id);
}

// ---- Names ----

TEST(DispatchExParamsNames, ValueInAnyCaseIsDispIDZeroAndNeverAMember) {
  CDispatchExParams table;
  table.SetFirstDispID(10000);
  for (std::u16string_view name : {u"value", u"Value", u"VALUE"}) {
    DISPID id = 99;
    EXPECT_HR(S_OK, table.LookupName(name, kSensitive, &id));
    EXPECT_EQ(DISPID_VALUE, id);
  }
  EXPECT_EQ(0, table.LiveCount());
  EXPECT_EQ(0u, table.Size());
}

TEST(DispatchExParamsNames, CaseRulesOfLookupAndStore) {
  CDispatchExParams table;
  table.SetFirstDispID(10000);
  const DISPID level = Store(table, u"Level", I4(7));
  DISPID id = 0;

  EXPECT_HR(S_OK, table.LookupName(u"level", 0, &id));
  EXPECT_EQ(level, id);
  EXPECT_HR(S_OK, table.LookupName(u"LEVEL", kInsensitive, &id));
  EXPECT_EQ(level, id);
  EXPECT_HR(DISP_E_UNKNOWNNAME, table.LookupName(u"level", kSensitive, &id));
  EXPECT_HR(DISP_E_UNKNOWNNAME, table.LookupName(u"Levels", 0, &id));
  EXPECT_EQ(1u, table.Size()) << "a lookup never creates";

  // A case-sensitive store of another spelling is a second member...
  const DISPID lower = Store(table, u"level", I4(1), kSensitive);
  EXPECT_EQ(level + 1, lower);
  // ... and a case-insensitive store finds the first one and takes its spelling.
  EXPECT_EQ(level, Store(table, u"LEVEL", I4(9), kInsensitive));
  EXPECT_EQ(u"LEVEL", NameOf(table, level));
  DWORD flags = 0;
  EXPECT_HR(S_OK, table.LookupMember(level, nullptr, nullptr, &flags));
  EXPECT_EQ(kInsensitive, flags) << "the flags of the last store by name";
}

TEST(DispatchExParamsNames, NamesWithNonAsciiLettersMatchWithoutRegardToCase) {
  CDispatchExParams table;
  const DISPID id = Store(table, u"Größe", I4(1));
  DISPID found = 0;
  EXPECT_HR(S_OK, table.LookupName(u"GRÖßE", 0, &found));
  EXPECT_EQ(id, found);
}

// Names that differ only in case, created by case-sensitive stores, beside
// names that share their beginning: every search answers the first member in
// creation order that matches, deleted ones included or not as the operation
// says, whatever spelling a store by name gave it later.
TEST(DispatchExParamsNames, TheFirstMatchInCreationOrderAmongNamesDifferingInCase) {
  enum Op { kStore, kDelete, kLookup };
  struct Step {
    Op op;
    std::u16string_view name;
    DWORD flags;
    DISPID expected;  // the DISPID stored or found; DISPID_UNKNOWN for none (kDelete: unused)
  } steps[] = {
      {kStore, u"level", kInsensitive, 1},
      {kStore, u"LEVEL", kSensitive, 2},  // a second member of the same name in another case
      {kStore, u"Levels", kInsensitive, 3},
      {kStore, u"Leve", kInsensitive, 4},
      {kStore, u"LeVeL", kSensitive, 5},
      {kLookup, u"LEVEL", kInsensitive, 1},  // the first of the five spellings, not the equal one
      {kLookup, u"LEVEL", kSensitive, 2},
      {kLookup, u"LeVeL", kSensitive, 5},
      {kLookup, u"lEVEL", kSensitive, DISPID_UNKNOWN},
      {kLookup, u"levels", kInsensitive, 3},
      {kLookup, u"LEVE", kInsensitive, 4},
      {kLookup, u"Lev", kInsensitive, DISPID_UNKNOWN},
      {kDelete, u"Level", kInsensitive, 0},  // deletes member 1
      {kLookup, u"level", kInsensitive, 2},  // the first live one
      {kLookup, u"level", kSensitive, DISPID_UNKNOWN},
      {kStore, u"LEVEL", kInsensitive, 1},  // revives member 1, now spelt as member 2
      {kLookup, u"LEVEL", kSensitive, 1},
      {kDelete, u"LEVEL", kSensitive, 0},  // member 1 again, the first exact match
      {kLookup, u"LEVEL", kSensitive, 2},
      {kStore, u"level", kSensitive, 6},   // no member is spelt so any more
      {kDelete, u"LEVEL", kSensitive, 0},  // member 1, deleted ones included
      {kLookup, u"LEVEL", kSensitive, 2},
      {kLookup, u"level", kSensitive, 6},
      {kDelete, u"leve", kInsensitive, 0},
      {kLookup, u"Leve", kInsensitive, DISPID_UNKNOWN},
      {kLookup, u"Levels", kInsensitive, 3},
      {kStore, u"Leve", kSensitive, 4},  // found deleted, revived
      {kLookup, u"leve", kInsensitive, 4},
  };
  CDispatchExParams table;
  int row = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << ++row);
    DISPID id = DISPID_UNKNOWN;
    if (step.op == kStore) {
      EXPECT_EQ(step.expected, Store(table, step.name, I4(row), step.flags));
    } else if (step.op == kDelete) {
      EXPECT_HR(S_OK, table.DeleteByName(step.name, step.flags));
    } else {
      table.LookupName(step.name, step.flags, &id);
      EXPECT_EQ(step.expected, id);
    }
  }
  EXPECT_EQ(6u, table.Size());
}

// Names that differ only in case are one member to a look-up that ignores
// case, but many to one that heeds it: a table of 131,072 spellings of one
// word, stored and found heeding case, keeps each apart and finds each
// without a search through the others (all of which match it without
// regard to case): searched through, the first pass alone costs some 1e10
// comparisons, far beyond any time limit of the test.
TEST(DispatchExParamsNames, ManySpellingsOfOneNameAreStoredAndFoundHeedingCase) {
  constexpr int kLetters = 17;
  auto spelling = [](int i) {
    std::u16string name;
    for (int bit = 0; bit < kLetters; ++bit)
      name += static_cast<char16_t>(((i >> bit) & 1 ? u'A' : u'a') + bit);
    return name;
  };
  CDispatchExParams table;
  for (int i = 0; i < (1 << kLetters); ++i) {
    const ComVariant value = I4(i);
    ASSERT_HR(S_OK, table.SetValue(spelling(i), kSensitive, &value, nullptr));
  }
  ASSERT_EQ(static_cast<size_t>(1 << kLetters), table.Size());
  for (int i = 0; i < (1 << kLetters); ++i) {
    DISPID id = DISPID_UNKNOWN;
    ASSERT_HR(S_OK, table.LookupName(spelling(i), kSensitive, &id));
    ASSERT_EQ(i + 1, id);
  }
  // Ignoring case, the first of them stored is the match.
  DISPID id = DISPID_UNKNOWN;
  ASSERT_HR(S_OK, table.LookupName(spelling((1 << kLetters) - 1), kInsensitive, &id));
  EXPECT_EQ(1, id);
}

// A table filled and then filled again as a configuration file's load does
// it (a look-up, the old value read by DISPID, a store by name). Each name
// shares a long beginning with all the others, as keys numbered by a
// program do. Compared with every earlier member by name, as a plain search
// does, the 100,000 names cost 1e10 comparisons of 26 characters in the
// first pass (a look-up and a store each): far beyond any time limit of the
// test; through an index, a fraction of a second.
TEST(DispatchExParamsNames, ManyThousandNamesAreStoredAndFoundWithoutASearchThroughAllOthers) {
  constexpr int kCount = 100000;
  auto nameOf = [](int i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", i);
    return u"ProgramSettingNumber" + platform::FromUtf8(digits);
  };
  CDispatchExParams table;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kCount; ++i) {
      const std::u16string name = nameOf(i);
      const ComVariant value = I4(pass * kCount + i);
      DISPID id = DISPID_UNKNOWN;
      if (SUCCEEDED(table.LookupName(name, kInsensitive, &id))) {
        ComVariant old;
        ASSERT_HR(S_OK, table.GetValue(id, &old));
        ASSERT_EQ(i, old.lVal);
      } else {
        ASSERT_EQ(0, pass) << "member " << i << " was lost";
      }
      ASSERT_HR(S_OK, table.SetValue(name, kInsensitive, &value, nullptr));
    }
  }
  ASSERT_EQ(static_cast<size_t>(kCount), table.Size());
  for (int i : {0, 1, 4711, kCount - 1}) {
    SCOPED_TRACE(i);
    DISPID id = DISPID_UNKNOWN;
    std::u16string upper = nameOf(i);
    for (char16_t& c : upper) c = platform::ToUpperChar(c);
    ASSERT_HR(S_OK, table.LookupName(upper, kInsensitive, &id));
    EXPECT_EQ(i + 1, id);
    ComVariant value;
    ASSERT_HR(S_OK, table.GetValue(id, &value));
    EXPECT_EQ(kCount + i, value.lVal);
  }
}

// ---- Delete and revive ----

TEST(DispatchExParamsDelete, DeletedMembersKeepTheirPlaceAndComeBackUnderTheirDispID) {
  CDispatchExParams table;
  table.SetFirstDispID(10000);
  const DISPID area = Store(table, u"Area", I4(3));
  const DISPID tag = Store(table, u"Tag", Str(u"x"));

  EXPECT_HR(S_OK, table.DeleteByName(u"area", 0));
  DISPID id = 0;
  EXPECT_HR(DISP_E_UNKNOWNNAME, table.LookupName(u"Area", 0, &id));
  EXPECT_EQ(1, table.LiveCount());
  EXPECT_EQ(2u, table.Size());
  EXPECT_TRUE(table.At(0).IsDeleted());

  // By DISPID a deleted member is still there: empty value, name, flags.
  ComVariant value;
  EXPECT_HR(S_OK, table.GetValue(area, &value));
  EXPECT_EQ(VT_EMPTY, value.vt);
  EXPECT_EQ(u"Area", NameOf(table, area));

  // A put by DISPID changes the value but leaves it deleted.
  ComVariant five = I4(5);
  EXPECT_HR(S_OK, table.PutValue(area, &five));
  EXPECT_HR(DISP_E_UNKNOWNNAME, table.LookupName(u"Area", 0, &id));

  // A store by name revives it: same DISPID, new spelling, new value.
  EXPECT_EQ(area, Store(table, u"AREA", I4(8)));
  EXPECT_EQ(u"AREA", NameOf(table, area));
  EXPECT_HR(S_OK, table.LookupName(u"area", 0, &id));
  EXPECT_EQ(area, id);
  EXPECT_EQ(2, table.LiveCount());
  EXPECT_EQ(10002, table.NextNewDispID()) << "a revival spends no DISPID";

  EXPECT_HR(S_OK, table.DeleteByDispID(tag));
  EXPECT_HR(S_OK, table.DeleteByDispID(tag)) << "again";
  EXPECT_HR(S_OK, table.DeleteByDispID(4711)) << "unknown";
  EXPECT_HR(S_OK, table.DeleteByName(u"Nothing", 0));
  EXPECT_HR(DISP_E_MEMBERNOTFOUND, table.LookupMember(4711, nullptr, nullptr, nullptr));
}

// ---- Enumeration ----

TEST(DispatchExParamsEnumeration, ListsLiveMembersInCreationOrder) {
  CDispatchExParams table;
  table.SetFirstDispID(10000);
  // Names out of alphabetical order: the table never sorts.
  Store(table, u"Zeta", I4(1));
  const DISPID alpha = Store(table, u"Alpha", I4(2));
  Store(table, u"Mid", I4(3));
  Store(table, u"Last", I4(4));
  table.DeleteByName(u"Alpha", 0);

  std::vector<DISPID> seen;
  DISPID id = DISPID_STARTENUM;
  while (table.NextDispID(fdexEnumAll, id, &id) == S_OK) seen.push_back(id);
  EXPECT_EQ((std::vector<DISPID>{10000, 10002, 10003}), seen);
  EXPECT_EQ(DISPID_UNKNOWN, id);

  DISPID next = 0;
  EXPECT_HR(S_FALSE, table.NextDispID(0, alpha, &next)) << "the successor of a deleted member ends it";
  EXPECT_HR(S_FALSE, table.NextDispID(0, 4711, &next));
  EXPECT_HR(E_POINTER, table.NextDispID(0, DISPID_STARTENUM, nullptr));
  EXPECT_EQ(3, table.LiveCount());

  std::vector<std::u16string> all;
  for (const auto& m : table) all.emplace_back(m.NameView());
  EXPECT_EQ((std::vector<std::u16string>{u"Zeta", u"Alpha", u"Mid", u"Last"}), all)
      << "iteration shows every member";
}

std::vector<std::u16string> Drain(IEnumVARIANT* names) {
  std::vector<std::u16string> out;
  ComVariant v;
  while (names->Next(1, &v, nullptr) == S_OK) {
    EXPECT_EQ(VT_BSTR, v.vt);
    if (v.vt == VT_BSTR) out.emplace_back(v.bstrVal, SysStringLen(v.bstrVal));
    v.Clear();
  }
  return out;
}

TEST(DispatchExParamsEnumeration, NameEnumeratorIsASnapshotOfNames) {
  CDispatchExParams table;
  Store(table, u"Level", I4(200));
  Store(table, u"Gone", I4(1));
  Store(table, u"Area", I4(3));
  table.DeleteByName(u"Gone", 0);

  ComPtr<IEnumVARIANT> names;
  ASSERT_HR(S_OK, table.CreateNameEnumerator(&names));
  Store(table, u"Later", I4(5));
  EXPECT_EQ((std::vector<std::u16string>{u"Level", u"Area"}), Drain(names.Get()));
  EXPECT_HR(E_INVALIDARG, table.CreateNameEnumerator(nullptr));

  // DISPID_NEWENUM as a property gives the same: names, not values.
  ComVariant result;
  CallArgs none;
  ASSERT_HR(S_OK,
            table.DoInvokeEx(DISPID_NEWENUM, 0, DISPATCH_PROPERTYGET, none.get(), &result, nullptr, nullptr));
  ASSERT_EQ(VT_UNKNOWN, result.vt);
  auto viaInvoke = ComPtr<IEnumVARIANT>::QueryFrom(result.punkVal);
  ASSERT_TRUE(viaInvoke);
  EXPECT_EQ((std::vector<std::u16string>{u"Level", u"Area", u"Later"}), Drain(viaInvoke.Get()));
}

// ---- Values ----

TEST(DispatchExParamsValues, ValuesAreDeepCopiesWithReferencesResolved) {
  CDispatchExParams table;
  ComVariant text = Str(u"abc");
  ComVariant byRef;
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &text;
  const DISPID id = Store(table, u"Text", byRef);

  text.Clear();  // the stored copy owns its own string
  ComVariant out = I4(1);
  ASSERT_HR(S_OK, table.GetValue(id, &out));
  ASSERT_EQ(VT_BSTR, out.vt);
  EXPECT_EQ(u"abc", std::u16string(out.bstrVal));
  EXPECT_NE(out.bstrVal, table.At(0).Value().bstrVal);

  EXPECT_HR(DISP_E_MEMBERNOTFOUND, table.GetValue(4711, &out));
  EXPECT_EQ(VT_EMPTY, out.vt);
  EXPECT_HR(E_POINTER, table.GetValue(id, nullptr));
  EXPECT_HR(DISP_E_MEMBERNOTFOUND, table.PutValue(4711, &out));
}

TEST(DispatchExParamsValues, StoringAMembersOwnValueIsSafe) {
  CDispatchExParams table;
  const DISPID first = Store(table, u"First", Str(u"keep me"));
  // Into itself, by DISPID and by name.
  EXPECT_HR(S_OK, table.PutValue(first, &table.At(0).Value()));
  EXPECT_HR(S_OK, table.SetValue(u"First", 0, &table.At(0).Value(), nullptr));
  // Into new members while the array grows under the source.
  for (int i = 0; i < 64; ++i) {
    EXPECT_HR(S_OK, table.SetValue(u"copy" + platform::FromUtf8(std::to_string(i)), 0, &table.At(0).Value(),
                                   nullptr));
  }
  for (const auto& m : table) {
    ASSERT_EQ(VT_BSTR, m.Value().vt);
    EXPECT_EQ(u"keep me", std::u16string(m.Value().bstrVal));
  }
}

TEST(DispatchExParamsValues, AFailedCopyIsReportedAndLeavesAnErrorValue) {
  CDispatchExParams table;
  const DISPID id = Store(table, u"Level", I4(1));
  // A by-reference value whose target is itself by reference cannot be resolved.
  ComVariant inner = I4(5);
  VARIANT innerRef;
  innerRef.vt = VT_BYREF | VT_VARIANT;
  innerRef.pvarVal = &inner;
  VARIANT bad;
  bad.vt = VT_BYREF | VT_VARIANT;
  bad.pvarVal = &innerRef;

  ComVariant scratch;
  const HRESULT copyError = VariantCopyInd(&scratch, &bad);
  ASSERT_TRUE(FAILED(copyError));
  EXPECT_HR(copyError, table.PutValue(id, &bad));
  EXPECT_EQ(VT_ERROR, table.At(0).Value().vt);
  EXPECT_HR(copyError, table.At(0).Value().scode);

  DISPID created = 0;
  EXPECT_HR(copyError, table.SetValue(u"Other", 0, &bad, &created));
  EXPECT_EQ(VT_ERROR, table.At(1).Value().vt);

  // Through InvokeEx the caller sees the failure too.
  VARIANT args[1];
  args[0] = bad;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{args, &named, 1, 1};
  EXPECT_HR(copyError, table.DoInvokeEx(id, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr));
}

// ---- DoInvokeEx ----

// Members: Area = 5 (10000), Name = "x" (10001), Empty (10002), Number = 12 (10003).
void FillInvokeFixture(CDispatchExParams& table) {
  table.SetFirstDispID(10000);
  Store(table, u"Area", I4(5));
  Store(table, u"Name", Str(u"x"));
  Store(table, u"Empty", ComVariant());
  Store(table, u"Number", I4(12));
}

// The I4 value of a live member; -1 when there is none, -2 when it holds
// something else.
LONG IntOf(const CDispatchExParams& table, std::u16string_view name) {
  DISPID id = 0;
  if (FAILED(table.LookupName(name, 0, &id))) return -1;
  ComVariant v;
  table.GetValue(id, &v);
  return v.vt == VT_I4 ? v.lVal : -2;
}

TEST(DispatchExParamsInvoke, FlagTable) {
  constexpr DISPID kArea = 10000;
  constexpr DISPID kEmpty = 10002;
  constexpr DISPID kNumber = 10003;
  constexpr WORD kGet = DISPATCH_PROPERTYGET;
  constexpr WORD kPut = DISPATCH_PROPERTYPUT;
  enum Params { kNone, kGiven, kNamedPut };
  struct Case {
    const char* name;
    DISPID id;
    WORD flags;
    Params params;
    std::vector<ComVariant> args;  // source order
    bool wantResult;
    HRESULT expected;
    std::optional<LONG> resultI4;
    std::function<void(const CDispatchExParams&)> after;
  };
  const Case cases[] = {
      // property get
      {"get by DISPID", kArea, kGet, kGiven, {}, true, S_OK, 5, nullptr},
      {"get and method together read", kArea, kGet | DISPATCH_METHOD, kGiven, {}, true, S_OK, 5, nullptr},
      {"get without parameters by DISPID", kArea, kGet, kNone, {}, true, S_OK, 5, nullptr},
      {"get of an unknown DISPID", 4711, kGet, kGiven, {}, true, DISP_E_MEMBERNOTFOUND, {}, nullptr},
      {"get without a result", kArea, kGet, kGiven, {}, false, E_POINTER, {}, nullptr},
      {"get of the enumerator without a result",
       DISPID_NEWENUM,
       kGet,
       kGiven,
       {},
       false,
       E_POINTER,
       {},
       nullptr},
      {"value get names the member", DISPID_VALUE, kGet, kGiven, {Str(u"area")}, true, S_OK, 5, nullptr},
      {"value get by a number converted to a name",
       DISPID_VALUE,
       kGet,
       kGiven,
       {I4(7)},
       true,
       S_OK,
       {},
       [](const CDispatchExParams& t) { EXPECT_EQ(-2, IntOf(t, u"7")) << "created empty"; }},
      {"value get creates a missing member",
       DISPID_VALUE,
       kGet | DISPATCH_METHOD,
       kGiven,
       {Str(u"Fresh")},
       true,
       S_OK,
       {},
       [](const CDispatchExParams& t) {
         EXPECT_EQ(5, t.LiveCount());
         EXPECT_EQ(10005, t.NextNewDispID());
       }},
      {"value get without parameters", DISPID_VALUE, kGet, kNone, {}, true, E_UNEXPECTED, {}, nullptr},
      {"value get without arguments",
       DISPID_VALUE,
       kGet,
       kGiven,
       {},
       true,
       DISP_E_BADPARAMCOUNT,
       {},
       nullptr},
      {"value get with two arguments",
       DISPID_VALUE,
       kGet,
       kGiven,
       {Str(u"Area"), I4(1)},
       true,
       DISP_E_BADPARAMCOUNT,
       {},
       nullptr},
      {"value get with a name that is no text",
       DISPID_VALUE,
       kGet,
       kGiven,
       {ComVariant(static_cast<IDispatch*>(nullptr))},
       true,
       DISP_E_TYPEMISMATCH,
       {},
       nullptr},
      // property put
      {"put by DISPID",
       kArea,
       kPut,
       kNamedPut,
       {I4(9)},
       false,
       S_OK,
       {},
       [](const CDispatchExParams& t) { EXPECT_EQ(9, IntOf(t, u"Area")); }},
      {"putref by DISPID",
       kArea,
       DISPATCH_PROPERTYPUTREF,
       kNamedPut,
       {I4(10)},
       false,
       S_OK,
       {},
       [](const CDispatchExParams& t) { EXPECT_EQ(10, IntOf(t, u"Area")); }},
      {"put and putref together",
       kArea,
       kPut | DISPATCH_PROPERTYPUTREF,
       kNamedPut,
       {I4(11)},
       false,
       S_OK,
       {},
       [](const CDispatchExParams& t) { EXPECT_EQ(11, IntOf(t, u"Area")); }},
      {"put clears a given result", kArea, kPut, kNamedPut, {I4(9)}, true, S_OK, {}, nullptr},
      {"put without parameters", kArea, kPut, kNone, {}, false, E_INVALIDARG, {}, nullptr},
      {"put with two arguments",
       kArea,
       kPut,
       kGiven,
       {I4(1), I4(2)},
       false,
       DISP_E_BADPARAMCOUNT,
       {},
       nullptr},
      {"put of an unknown DISPID", 4711, kPut, kNamedPut, {I4(1)}, false, DISP_E_MEMBERNOTFOUND, {}, nullptr},
      {"value put stores by name",
       DISPID_VALUE,
       kPut,
       kGiven,
       {Str(u"AREA"), I4(7)},
       false,
       S_OK,
       {},
       [](const CDispatchExParams& t) {
         EXPECT_EQ(7, IntOf(t, u"Area"));
         EXPECT_EQ(u"Area", NameOf(t, 10000)) << "an existing member keeps its spelling";
       }},
      {"value put creates a missing member",
       DISPID_VALUE,
       kPut,
       kGiven,
       {Str(u"Tag"), I4(3)},
       false,
       S_OK,
       {},
       [](const CDispatchExParams& t) { EXPECT_EQ(3, IntOf(t, u"Tag")); }},
      {"value put with one argument",
       DISPID_VALUE,
       kPut,
       kNamedPut,
       {I4(3)},
       false,
       DISP_E_BADPARAMCOUNT,
       {},
       nullptr},
      {"value put without parameters", DISPID_VALUE, kPut, kNone, {}, false, E_INVALIDARG, {}, nullptr},
      // method
      {"method on a number", kNumber, DISPATCH_METHOD, kGiven, {}, true, DISP_E_TYPEMISMATCH, {}, nullptr},
      {"method on an empty member calls nothing",
       kEmpty,
       DISPATCH_METHOD,
       kGiven,
       {},
       true,
       DISP_E_MEMBERNOTFOUND,
       {},
       nullptr},
      {"method on an unknown DISPID",
       4711,
       DISPATCH_METHOD,
       kGiven,
       {},
       true,
       DISP_E_MEMBERNOTFOUND,
       {},
       nullptr},
      // other flags
      {"put and method together",
       kArea,
       kPut | DISPATCH_METHOD,
       kNamedPut,
       {I4(1)},
       true,
       E_UNEXPECTED,
       {},
       nullptr},
      {"no flags", kArea, 0, kGiven, {}, true, E_UNEXPECTED, {}, nullptr},
      {"construct", kArea, DISPATCH_CONSTRUCT, kGiven, {}, true, E_UNEXPECTED, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDispatchExParams table;
    FillInvokeFixture(table);
    CallArgs args(c.args, c.params == kNamedPut);
    ComVariant result = Str(u"stale");
    HRESULT hr =
        table.DoInvokeEx(c.id, LOCALE_USER_DEFAULT, c.flags, c.params == kNone ? nullptr : args.get(),
                         c.wantResult ? &result : nullptr, nullptr, nullptr);
    EXPECT_HR(c.expected, hr);
    if (c.resultI4) {
      EXPECT_EQ(VT_I4, result.vt);
      EXPECT_EQ(*c.resultI4, result.lVal);
    }
    if (c.wantResult && (c.flags & kPut) && c.expected == S_OK) {
      EXPECT_EQ(VT_EMPTY, result.vt);
    }
    if (c.after) c.after(table);
  }
}

TEST(DispatchExParamsMethod, AMemberHoldingAnObjectIsCalledThroughItsValue) {
  CDispatchExParams table;
  table.SetFirstDispID(10000);
  auto function = platform::MakeComObject<RecordingFunction>();
  const DISPID onClick = Store(table, u"OnClick", ComVariant(static_cast<IDispatch*>(function.Get())));
  // Held as IUnknown the object is asked for IDispatch first.
  const DISPID asUnknown = Store(table, u"Other", ComVariant(static_cast<IUnknown*>(function->Identity())));

  CallArgs args({I4(1), Str(u"two")});
  ComVariant result;
  ASSERT_HR(S_OK, table.DoInvokeEx(onClick, 0x409, DISPATCH_METHOD, args.get(), &result, nullptr, nullptr));
  EXPECT_EQ(1, function->calls);
  EXPECT_EQ(DISPID_VALUE, function->lastId);
  EXPECT_EQ(DISPATCH_METHOD, function->lastFlags);
  EXPECT_EQ(0x409u, function->lastLcid);
  ASSERT_EQ(2u, function->lastArgs.size());
  EXPECT_EQ(1, function->lastArgs[0].lVal);
  EXPECT_EQ(u"two", std::u16string(function->lastArgs[1].bstrVal));
  EXPECT_EQ(42, result.lVal);

  EXPECT_HR(S_OK, table.DoInvokeEx(asUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(2, function->calls);

  function->answer = S_FALSE;
  EXPECT_HR(S_OK, table.DoInvokeEx(onClick, 0, DISPATCH_METHOD, args.get(), nullptr, nullptr, nullptr));
  function->answer = E_ACCESSDENIED;
  EXPECT_HR(E_ACCESSDENIED,
            table.DoInvokeEx(onClick, 0, DISPATCH_METHOD, args.get(), nullptr, nullptr, nullptr));

  // A null reference is never called.
  const int before = function->calls;
  const DISPID nullDispatch = Store(table, u"NullDispatch", ComVariant(static_cast<IDispatch*>(nullptr)));
  const DISPID nullUnknown = Store(table, u"NullUnknown", ComVariant(static_cast<IUnknown*>(nullptr)));
  EXPECT_HR(DISP_E_MEMBERNOTFOUND,
            table.DoInvokeEx(nullDispatch, 0, DISPATCH_METHOD, args.get(), nullptr, nullptr, nullptr));
  EXPECT_HR(DISP_E_MEMBERNOTFOUND,
            table.DoInvokeEx(nullUnknown, 0, DISPATCH_METHOD, args.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(before, function->calls);
}

// ---- The bases ----

// A generic script object: members only, numbered from 10000.
class CScriptObject : public platform::ComObject<IDispatchExImplRaw> {
 public:
  CScriptObject() { MemberTable().SetFirstDispID(10000); }
};

ComBSTR B(std::u16string_view s) { return ComBSTR(s); }

DISPID NamesToId(IDispatch* object, const char16_t* name, HRESULT expected = S_OK) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 12345;
  EXPECT_HR(expected, object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  return id;
}

ComVariant Get(IDispatch* object, DISPID id, HRESULT expected = S_OK) {
  CallArgs none;
  ComVariant result;
  EXPECT_HR(expected,
            object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, none.get(), &result, nullptr, nullptr));
  return result;
}

HRESULT Put(IDispatch* object, DISPID id, ComVariant value) {
  CallArgs args({std::move(value)}, true);
  return object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, args.get(), nullptr, nullptr, nullptr);
}

TEST(DispatchExImplRaw, AnOpenScriptObjectThroughIDispatchEx) {
  auto object = platform::MakeComObject<CScriptObject>();
  ComPtr<IDispatchEx> ex;
  ASSERT_HR(S_OK, object->QueryInterface(&ex));
  ComPtr<IDispatch> disp;
  ASSERT_HR(S_OK, object->QueryInterface(&disp));
  UINT count = 9;
  EXPECT_HR(S_OK, ex->GetTypeInfoCount(&count));
  EXPECT_EQ(0u, count);

  // Unknown names become members: GetIDsOfNames without regard to case,
  // GetDispID with the caller's flags and without waiting for fdexNameEnsure.
  const DISPID level = NamesToId(disp.Get(), u"Level");
  EXPECT_EQ(10000, level);
  EXPECT_EQ(level, NamesToId(disp.Get(), u"LEVEL"));
  DISPID id = 0;
  EXPECT_HR(S_OK, ex->GetDispID(B(u"level"), 0, &id));
  EXPECT_EQ(level, id);
  EXPECT_HR(S_OK, ex->GetDispID(B(u"level"), fdexNameCaseSensitive, &id));
  EXPECT_EQ(10001, id) << "a second member under the exact spelling";
  EXPECT_HR(S_OK, ex->GetDispID(B(u"Value"), fdexNameCaseSensitive, &id));
  EXPECT_EQ(DISPID_VALUE, id);
  EXPECT_EQ(DISPID_VALUE, NamesToId(disp.Get(), u"VALUE"));

  LPOLESTR two[] = {const_cast<LPOLESTR>(u"a"), const_cast<LPOLESTR>(u"b")};
  DISPID ids[2];
  EXPECT_HR(DISP_E_NONAMEDARGS, disp->GetIDsOfNames(IID_NULL, two, 2, 0, ids));

  // Values by DISPID and by the value member.
  EXPECT_HR(S_OK, Put(disp.Get(), level, I4(200)));
  EXPECT_EQ(200, Get(disp.Get(), level).lVal);
  CallArgs byName({Str(u"level")});
  ComVariant result;
  EXPECT_HR(S_OK,
            ex->InvokeEx(DISPID_VALUE, 0, DISPATCH_PROPERTYGET, byName.get(), &result, nullptr, nullptr));
  EXPECT_EQ(200, result.lVal);
  UINT argErr = 0;
  EXPECT_HR(DISP_E_MEMBERNOTFOUND,
            disp->Invoke(4711, IID_NULL, 0, DISPATCH_PROPERTYGET, byName.get(), &result, nullptr, &argErr));
  EXPECT_EQ(static_cast<UINT>(-1), argErr);

  // Member queries.
  DWORD props = 0;
  EXPECT_HR(S_OK, ex->GetMemberProperties(10001, grfdexPropCanAll, &props));
  EXPECT_EQ(fdexNameCaseSensitive, props) << "the stored name flags, whatever the mask";
  ComBSTR name;
  EXPECT_HR(S_OK, ex->GetMemberName(level, &name));
  EXPECT_EQ(u"Level", name.Str());
  EXPECT_HR(DISP_E_MEMBERNOTFOUND, ex->GetMemberName(4711, &name));
  EXPECT_HR(E_POINTER, ex->GetMemberName(level, nullptr));
  ComPtr<IUnknown> parent;
  EXPECT_HR(E_NOTIMPL, ex->GetNameSpaceParent(&parent));
  EXPECT_FALSE(parent);

  // Delete (the first match), enumerate, revive.
  EXPECT_HR(S_OK, ex->DeleteMemberByName(B(u"LEVEL"), 0));
  DISPID next = 0;
  EXPECT_HR(S_OK, ex->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next));
  EXPECT_EQ(10001, next);
  EXPECT_HR(S_FALSE, ex->GetNextDispID(fdexEnumAll, next, &next));
  EXPECT_EQ(10001, NamesToId(disp.Get(), u"Level")) << "the live spelling answers";
  EXPECT_HR(S_OK, ex->DeleteMemberByDispID(10001));
  EXPECT_EQ(level, NamesToId(disp.Get(), u"Level")) << "a lookup revives the first deleted match";
  EXPECT_EQ(VT_EMPTY, Get(disp.Get(), level).vt);

  // Without expando an unknown name is just unknown.
  object->SetExpando(false);
  EXPECT_EQ(DISPID_UNKNOWN, NamesToId(disp.Get(), u"Other", DISP_E_UNKNOWNNAME));
  EXPECT_HR(DISP_E_UNKNOWNNAME, ex->GetDispID(B(u"Other"), fdexNameEnsure, &id));
}

TEST(DispatchExImplRaw, AFunctionStoredByScriptIsCalledAsAMethod) {
  auto object = platform::MakeComObject<CScriptObject>();
  auto function = platform::MakeComObject<RecordingFunction>();
  DISPID id = 0;
  ASSERT_HR(S_OK, object->GetDispID(B(u"onLevel"), fdexNameEnsure, &id));
  ASSERT_HR(S_OK, Put(object.Get(), id, ComVariant(static_cast<IDispatch*>(function.Get()))));

  CallArgs args({I4(3)});
  ComVariant result;
  EXPECT_HR(S_OK, object->InvokeEx(id, 0, DISPATCH_METHOD, args.get(), &result, nullptr, nullptr));
  EXPECT_EQ(1, function->calls);
  EXPECT_EQ(42, result.lVal);
}

}  // namespace

// A dual interface with its own dispatch table, as the objects library
// declares them.
struct ILampEx : IDispatchEx {
  STDMETHOD(get_Level)(LONG* level) = 0;
  STDMETHOD(put_Level)(LONG level) = 0;
  STDMETHOD(Blink)(LONG times) = 0;
  STDMETHOD(get_Name)(BSTR* name) = 0;

  static platform::DispTable<ILampEx> DispatchMembers() {
    static const platform::DispMember<ILampEx> kMembers[] = {
        platform::DispProp(u"Level", 1, &ILampEx::get_Level, &ILampEx::put_Level),
        platform::DispMethod(u"Blink", 2, &ILampEx::Blink),
        platform::DispProp(u"Name", 3, &ILampEx::get_Name),
    };
    return kMembers;
  }
};
struct IConfigLike : IDispatchEx {
  STDMETHOD(Load)() = 0;
  STDMETHOD(Save)() = 0;
};
LV_INTERFACE_ID(ILampEx, 0x6B1D2F10, 0x1111, 0x4A4A, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07);
LV_INTERFACE_ID(IConfigLike, 0x6B1D2F11, 0x1111, 0x4A4A, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08);

namespace {

class CLampEx : public platform::ComObject<IDispatchExImpl<ILampEx>> {
 public:
  STDMETHODIMP get_Level(LONG* level) override {
    *level = level_;
    return S_OK;
  }
  STDMETHODIMP put_Level(LONG level) override {
    level_ = level;
    return S_OK;
  }
  STDMETHODIMP Blink(LONG times) override {
    blinks_ += times;
    return S_OK;
  }
  STDMETHODIMP get_Name(BSTR* name) override {
    *name = SysAllocString(u"lamp");
    return S_OK;
  }
  LONG level_ = 0;
  LONG blinks_ = 0;
};

TEST(DispatchExImpl, DeclaredMembersAndDynamicMembersSideBySide) {
  auto lamp = platform::MakeComObject<CLampEx>();
  ComPtr<ILampEx> asLamp;
  ASSERT_HR(S_OK, lamp->QueryInterface(&asLamp));
  ComPtr<IDispatchEx> ex;
  ASSERT_HR(S_OK, lamp->QueryInterface(&ex));
  ASSERT_EQ(static_cast<IUnknown*>(asLamp.Get()), static_cast<IUnknown*>(ex.Get()));

  // Declared names answer first, without regard to case whatever the flags.
  EXPECT_EQ(1, NamesToId(ex.Get(), u"level"));
  DISPID id = 0;
  EXPECT_HR(S_OK, ex->GetDispID(B(u"BLINK"), fdexNameCaseSensitive, &id));
  EXPECT_EQ(2, id);
  // The first dynamic member comes after the declared DISPIDs.
  const DISPID color = NamesToId(ex.Get(), u"Color");
  EXPECT_EQ(4, color);

  EXPECT_HR(S_OK, Put(ex.Get(), 1, I4(128)));
  EXPECT_EQ(128, lamp->level_);
  EXPECT_EQ(128, Get(ex.Get(), 1).lVal);
  EXPECT_HR(S_OK, Put(ex.Get(), color, Str(u"red")));
  EXPECT_EQ(u"red", std::u16string(Get(ex.Get(), color).bstrVal));
  CallArgs three({I4(3)});
  EXPECT_HR(S_OK, ex->InvokeEx(2, 0, DISPATCH_METHOD, three.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(3, lamp->blinks_);
  EXPECT_EQ(u"lamp", std::u16string(Get(ex.Get(), 3).bstrVal));

  // A read-only declared member refuses the put, which then finds no member.
  EXPECT_HR(DISP_E_MEMBERNOTFOUND, Put(ex.Get(), 3, Str(u"other")));
  // A declared member's own failure is returned as it is.
  CallArgs wrongType({Str(u"not a number")});
  EXPECT_HR(DISP_E_TYPEMISMATCH,
            ex->InvokeEx(2, 0, DISPATCH_METHOD, wrongType.get(), nullptr, nullptr, nullptr));

  // Only dynamic members are enumerated, deleted or named.
  DISPID next = 0;
  EXPECT_HR(S_OK, ex->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next));
  EXPECT_EQ(color, next);
  EXPECT_HR(S_FALSE, ex->GetNextDispID(fdexEnumAll, next, &next));
  EXPECT_HR(S_OK, ex->DeleteMemberByName(B(u"Level"), 0));
  EXPECT_EQ(128, Get(ex.Get(), 1).lVal);
  EXPECT_EQ(1, NamesToId(ex.Get(), u"Level"));
  ComBSTR name;
  EXPECT_HR(DISP_E_MEMBERNOTFOUND, ex->GetMemberName(1, &name));
}

// Keys stored before the object's first use through script keep their
// DISPIDs; later ones are numbered above the declared ones.
class CConfigLike : public platform::ComObject<IDispatchExImpl<IConfigLike, CConfigLike>> {
 public:
  CConfigLike() {
    ComVariant delay(LONG{80});
    MemberTable().SetValue(u"PacketDelay", fdexNameCaseInsensitive, &delay, nullptr);
  }
  STDMETHODIMP Load() override {
    ++loads;
    return S_OK;
  }
  STDMETHODIMP Save() override { return S_OK; }
  HRESULT get_Loads(LONG* out) {
    *out = loads;
    return S_OK;
  }
  static platform::DispTable<CConfigLike> DispatchMembers() {
    static const platform::DispMember<CConfigLike> kMembers[] = {
        platform::DispMethod(u"Load", 0x60030000, &CConfigLike::Load),
        platform::DispMethod(u"Save", 0x60030001, &CConfigLike::Save),
        // A member of the class only, which the interface does not declare.
        platform::DispProp(u"Loads", 0x60030002 + 0x100, &CConfigLike::get_Loads),
    };
    return kMembers;
  }
  LONG loads = 0;
};

TEST(DispatchExImpl, AClassTableAndKeysStoredBeforeFirstUse) {
  auto config = platform::MakeComObject<CConfigLike>();
  EXPECT_EQ(1, NamesToId(config.Get(), u"packetdelay"));
  EXPECT_EQ(80, Get(config.Get(), 1).lVal);
  const DISPID startPage = NamesToId(config.Get(), u"StartPage");
  EXPECT_EQ(0x60030002 + 0x101, startPage);

  const DISPID load = NamesToId(config.Get(), u"LOAD");
  EXPECT_EQ(0x60030000, load);
  CallArgs none;
  EXPECT_HR(S_OK, config->Invoke(load, IID_NULL, 0, DISPATCH_METHOD, none.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(1, Get(config.Get(), NamesToId(config.Get(), u"Loads")).lVal);
  EXPECT_EQ(2, config->MemberTable().LiveCount());
}

// An object whose member table lives elsewhere (a packet object shows its
// record's named values).
class CRecordView : public platform::ComObject<IDispatchExImpl2<ILampEx>> {
 public:
  explicit CRecordView(CDispatchExParams* record) : record_(record) {}
  CDispatchExParams& MemberTable() override { return *record_; }
  STDMETHODIMP get_Level(LONG* level) override {
    *level = 1;
    return S_OK;
  }
  STDMETHODIMP put_Level(LONG) override { return S_OK; }
  STDMETHODIMP Blink(LONG) override { return S_OK; }
  STDMETHODIMP get_Name(BSTR* name) override {
    *name = nullptr;
    return S_OK;
  }
  void Show(CDispatchExParams* record) { record_ = record; }

 private:
  CDispatchExParams* record_;
};

TEST(DispatchExImpl2, OnlyATableWithoutNumberingIsMovedAboveTheDeclaredIds) {
  CDispatchExParams decoded;
  decoded.SetFirstDispID(10000);
  ComVariant level(LONG{200});
  decoded.SetValue(u"Level", grfdexPropCanAll, &level, nullptr);  // as a decoder stores it

  CDispatchExParams own;
  auto view = platform::MakeComObject<CRecordView>(&decoded);
  // The declared Level answers before the decoded field of the same name.
  EXPECT_EQ(1, NamesToId(view.Get(), u"Level"));
  EXPECT_EQ(10001, NamesToId(view.Get(), u"Tag"));
  EXPECT_EQ(10002, decoded.NextNewDispID());

  view->Show(&own);
  EXPECT_EQ(4, NamesToId(view.Get(), u"Tag"));
  view->Show(&decoded);
  EXPECT_EQ(10001, NamesToId(view.Get(), u"tag")) << "both tables keep their numbering";
}

}  // namespace
