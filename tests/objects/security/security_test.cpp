/*
 * Tests of the security object: each test writes a users file and a levels file into a temporary
 * folder, loads them into a fresh CSecurityOb, then drives login, level checks and user
 * administration through the fixture helpers. Those helpers wrap the COM calls and return the
 * refusal text as a u16string. CountingGlobal stands in as the module's global, so tests can count
 * raised events such as UserChanged and read the logged lines. Written results are checked in two
 * ways: by loading the folder into a second object, and by comparing the raw file text with what
 * was first written, which shows that a call wrote nothing.
 */
#include "objects/security/security.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/dispatch_helpers.h"
#include "common/object_xml_test_util.h"
#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "platform/base/format.h"

namespace {

using objxml_test::TempFolder;

// Element form as the system writes it: admin (code 1111) and bob (code
// 2222); bob holds level 3.
constexpr char kUsersXml[] =
    "<root_object Type=\"Array\">\r\n\t<admin>1111</admin>\r\n\t<bob>2222</bob>\r\n</root_object>";
// Each item's Index is a level number, and its child elements name the users holding that level:
// admin at 0, bob at 3.
constexpr char kSecurityXml[] =
    "<root_object Type=\"Array\">\r\n"
    "\t<item Index=\"0\" Type=\"Array\"><admin/></item>\r\n"
    "\t<item Index=\"3\" Type=\"Array\"><bob/></item>\r\n"
    "</root_object>";

// It registers itself as the module's global on construction and releases that on destruction. As
// a fixture member declared before security_, it is built first and destroyed last, so it outlives
// every event the object raises.
class CountingGlobal final : public objects_test::GlobalStandIn {
 public:
  CountingGlobal() { CMyComModule::Instance().SetGlobal(this); }
  ~CountingGlobal() { CMyComModule::Instance().ReleaseGlobal(this); }
  // A linear pass over the recorded events, counting exact name matches.
  size_t Count(std::u16string_view name) const {
    size_t n = 0;
    for (const Event& e : Events()) n += e.name == name;
    return n;
  }
};

// A levels array as script hands one over: members "0".. and "length".
class ScriptArray final : public platform::ComObject<IDispatchExImplRaw> {
 public:
  // Each item is stored under its decimal index, then "length" is added; {1, 12} gives "0"=1,
  // "1"=12 and "length"=2.
  explicit ScriptArray(const std::vector<LONG>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      ComVariant value(items[i]);
      MemberTable().SetValue(platform::FormatW(u"%u", static_cast<unsigned>(i)), 0, &value, nullptr);
    }
    ComVariant length(static_cast<LONG>(items.size()));
    MemberTable().SetValue(u"length", 0, &length, nullptr);
  }
};

// Hands the new array over as IDispatch, the form the level-taking security calls accept.
ComPtr<IDispatch> Levels(const std::vector<LONG>& items) {
  return ComPtr<IDispatch>(static_cast<IDispatch*>(platform::MakeComObject<ScriptArray>(items).Get()));
}

// Reads "length", then each indexed member. A missing member fails the test yet still pushes -1,
// so the result keeps length entries; a missing length leaves -1 and yields an empty vector.
std::vector<LONG> ListOfLongs(IDispatch* list) {
  LONG length = -1;
  EXPECT_TRUE(GetIntPropertyByName(list, u"length", &length));
  std::vector<LONG> items;
  for (LONG i = 0; i < length; ++i) {
    LONG item = -1;
    EXPECT_TRUE(GetIntPropertyByName(list, platform::FormatW(u"%d", static_cast<int>(i)).c_str(), &item));
    items.push_back(item);
  }
  return items;
}

class SecurityTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder_.Write("Users.xml", kUsersXml);
    folder_.Write("Security.xml", kSecurityXml);
    security_ = platform::MakeComObject<CSecurityOb>();
    security_->Load(folder_.Folder());
  }

  // result starts at -1, so a call that never sets it is told apart from both 1 (success) and 0
  // (refusal).
  LONG Login(const char16_t* code) {
    LONG result = -1;
    EXPECT_EQ(security_->Login(ComBSTR(code), &result), S_OK);
    return result;
  }
  LONG Level(LONG level) {
    LONG result = -1;
    EXPECT_EQ(security_->CheckUserLevel(level, &result), S_OK);
    return result;
  }
  // "<null>" marks a null error string, so it is never confused with the empty string a success
  // returns.
  std::u16string AddUser(const char16_t* name, const char16_t* code, const std::vector<LONG>& levels) {
    ComBSTR error;
    EXPECT_EQ(security_->AddUser(ComBSTR(name), ComBSTR(code), Levels(levels).Get(), &error), S_OK);
    return error.Get() ? std::u16string(error.Get()) : u"<null>";
  }
  std::u16string SetPassword(const char16_t* name, const char16_t* code) {
    ComBSTR error;
    EXPECT_EQ(security_->SetPassword(ComBSTR(name), ComBSTR(code), &error), S_OK);
    return std::u16string(error.Get());
  }
  std::u16string DeleteUser(const char16_t* name) {
    ComBSTR error;
    EXPECT_EQ(security_->DeleteUser(ComBSTR(name), &error), S_OK);
    return std::u16string(error.Get());
  }
  std::u16string SetUserLevels(const char16_t* name, const std::vector<LONG>& levels) {
    ComBSTR error;
    EXPECT_EQ(security_->SetUserLevels(ComBSTR(name), Levels(levels).Get(), &error), S_OK);
    return std::u16string(error.Get());
  }
  LONG CheckPassword(const char16_t* user, const char16_t* password) {
    // The cast to ITPSecurity picks one base before QueryFrom, so the conversion from the object
    // pointer is not ambiguous; ITPSecurity2 is then queried from it.
    ComPtr<ITPSecurity2> check = ComPtr<ITPSecurity2>::QueryFrom(static_cast<ITPSecurity*>(security_.Get()));
    LONG result = -1;
    EXPECT_EQ(check->CheckPassword(ComBSTR(user), ComBSTR(password), &result), S_OK);
    return result;
  }

  // Members are destroyed in reverse order: security_ goes first, then the folder, then the global
  // it reports to.
  CountingGlobal global_;
  TempFolder folder_;
  ComPtr<CSecurityOb> security_;
};

TEST_F(SecurityTest, LoginByPassCodeAndLevelChecks) {
  EXPECT_EQ(security_->CurrentUserName(), u"guest");
  // Typed in upper case, found in lower case.
  EXPECT_EQ(Login(u"2222"), 1);
  EXPECT_EQ(security_->CurrentUserName(), u"bob");
  EXPECT_EQ(Level(3), 1);
  EXPECT_EQ(Level(4), 0);
  LONG admin = -1;
  EXPECT_EQ(security_->IsAdmin(&admin), S_OK);
  EXPECT_EQ(admin, 0);
  EXPECT_EQ(AddUser(u"carol", u"3333", {1}), u"Must be admin user!");

  // A failed login keeps bob and still tells the pages.
  EXPECT_EQ(Login(u"9999"), 0);
  EXPECT_EQ(security_->CurrentUserName(), u"bob");
  // Two events: bob's login and the refused one.
  EXPECT_EQ(global_.Count(u"UserChanged"), 2u);

  // "admin" passes every level, even ones that do not exist.
  EXPECT_EQ(Login(u"1111"), 1);
  // Levels 25 and 0 both pass for admin, the first beyond any stored level.
  EXPECT_EQ(Level(25), 1);
  EXPECT_EQ(Level(0), 1);

  EXPECT_EQ(security_->Logout(), S_OK);
  EXPECT_EQ(security_->CurrentUserName(), u"guest");
  // Four: bob's login, the refused login, admin's login and the logout.
  EXPECT_EQ(global_.Count(u"UserChanged"), 4u);
  // The event carries the security object.
  EXPECT_EQ(static_cast<IUnknown*>(global_.Events().back().parameters.Get()),
            static_cast<IUnknown*>(static_cast<IDispatchEx*>(security_.Get())));
}

TEST_F(SecurityTest, UpperCaseCodeFindsLowerCaseCode) {
  folder_.Write("Users.xml", "<root_object Type=\"Array\"><dora>abc9</dora></root_object>");
  security_->Load(folder_.Folder());
  EXPECT_EQ(Login(u"ABC9"), 1);
  EXPECT_EQ(security_->CurrentUserName(), u"dora");
}

TEST_F(SecurityTest, AdministrationRefusalsAsText) {
  struct Case {
    const char* what;
    bool asAdmin;
    std::function<std::u16string(SecurityTest&)> call;
    std::u16string expected;
  };
  // Each case runs from a fresh logout and, when asAdmin is set, from an admin login. The expected
  // text is compared exactly, with or without a trailing "!".
  const Case cases[] = {
      {"add with empty name", true, [](SecurityTest& t) { return t.AddUser(u"", u"5555", {}); },
       u"Invalid UserName"},
      {"add with empty code", true, [](SecurityTest& t) { return t.AddUser(u"eve", u"", {}); },
       u"Invalid PassCode"},
      {"add with bob's code", true, [](SecurityTest& t) { return t.AddUser(u"eve", u"2222", {}); },
       u"That password is already used!"},
      {"add existing name", true, [](SecurityTest& t) { return t.AddUser(u"BOB", u"5555", {}); },
       u"User already exists!"},
      {"add as guest", false, [](SecurityTest& t) { return t.AddUser(u"eve", u"5555", {}); },
       u"Must be admin user!"},
      {"levels as guest", false, [](SecurityTest& t) { return t.SetUserLevels(u"bob", {1}); },
       u"Must be admin user"},
      {"levels of nobody", true, [](SecurityTest& t) { return t.SetUserLevels(u"eve", {1}); },
       u"User does not exist"},
      {"delete empty", true, [](SecurityTest& t) { return t.DeleteUser(u""); }, u"Invalid UserName"},
      {"delete as guest", false, [](SecurityTest& t) { return t.DeleteUser(u"bob"); }, u"Must be admin user"},
      {"delete Admin", true, [](SecurityTest& t) { return t.DeleteUser(u"Admin"); },
       u"Can't delete the default admin user"},
      {"delete guest", true, [](SecurityTest& t) { return t.DeleteUser(u"guest"); },
       u"Can't delete the default guest user"},
      {"delete nobody", true, [](SecurityTest& t) { return t.DeleteUser(u"eve"); }, u"User does not exist"},
      {"password of another", false, [](SecurityTest& t) { return t.SetPassword(u"Bob", u"5555"); },
       u"You must be either admin or bob to set that password"},
      {"password already used", true, [](SecurityTest& t) { return t.SetPassword(u"admin", u"2222"); },
       u"That password is already used"},
      {"empty password", true, [](SecurityTest& t) { return t.SetPassword(u"bob", u""); },
       u"Invalid PassCode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Logging out first keeps an earlier case's admin login from leaking into a guest case.
    security_->Logout();
    if (c.asAdmin) {
      ASSERT_EQ(Login(u"1111"), 1);
    }
    EXPECT_EQ(c.call(*this), c.expected);
  }
  // No refusal changed a file.
  EXPECT_EQ(folder_.Read("Users.xml"), kUsersXml);
  EXPECT_EQ(folder_.Read("Security.xml"), kSecurityXml);
  // A refused GetUserLevels gives S_FALSE and no object.
  security_->Logout();
  IDispatch* levels = nullptr;
  // As guest the call gives S_FALSE and leaves the out pointer null.
  EXPECT_EQ(security_->GetUserLevels(ComBSTR(u"bob"), &levels), S_FALSE);
  EXPECT_EQ(levels, nullptr);
}

TEST_F(SecurityTest, ChangesRoundTripThroughTheFiles) {
  ASSERT_EQ(Login(u"1111"), 1);
  // Levels beyond 9 are ignored, as is everything past the tenth item.
  EXPECT_EQ(AddUser(u"Carol", u"C0DE", {1, 12, 3, 4, 4, 4, 4, 4, 4, 4, 7, 8}), u"");
  EXPECT_EQ(SetPassword(u"bob", u"2223"), u"");
  EXPECT_EQ(DeleteUser(u"admin"), u"Can't delete the default admin user");
  // An administrator may create a user by giving it a code.
  EXPECT_EQ(SetPassword(u"dan", u"4444"), u"");
  // Names that are numbers are written as items and read back as names.
  EXPECT_EQ(AddUser(u"42", u"4242", {5}), u"");

  // The second object sees only what security_ wrote to the folder.
  ComPtr<CSecurityOb> reloaded = platform::MakeComObject<CSecurityOb>();
  reloaded->Load(folder_.Folder());
  LONG result = 0;
  reloaded->Login(ComBSTR(u"1111"), &result);
  ASSERT_EQ(result, 1);

  ComPtr<IDispatch> users;
  ASSERT_EQ(reloaded->get_Users(users.AddressOf()), S_OK);
  LONG length = 0;
  ASSERT_TRUE(GetIntPropertyByName(users.Get(), u"length", &length));
  std::vector<std::u16string> names;
  for (LONG i = 0; i < length; ++i) {
    ComVariant name;
    ASSERT_TRUE(GetPropertyByName(users.Get(), platform::FormatW(u"%d", static_cast<int>(i)).c_str(), &name));
    names.emplace_back(name.bstrVal);
  }
  // Names come back lower-cased ("Carol" as carol) and sorted, so "42" precedes the letters.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"42", u"admin", u"bob", u"carol", u"dan"}));

  ComPtr<IDispatch> levels;
  ASSERT_EQ(reloaded->GetUserLevels(ComBSTR(u"CAROL"), levels.AddressOf()), S_OK);
  EXPECT_EQ(ListOfLongs(levels.Get()), (std::vector<LONG>{1, 3, 4}));
  ASSERT_EQ(reloaded->GetUserLevels(ComBSTR(u"42"), levels.AddressOf()), S_OK);
  EXPECT_EQ(ListOfLongs(levels.Get()), (std::vector<LONG>{5}));
  ASSERT_EQ(reloaded->GetUserLevels(ComBSTR(u"dan"), levels.AddressOf()), S_OK);
  EXPECT_TRUE(ListOfLongs(levels.Get()).empty());

  // Carol's code was given as "C0DE"; the lower-case code still logs her in.
  reloaded->Login(ComBSTR(u"c0de"), &result);
  EXPECT_EQ(reloaded->CurrentUserName(), u"carol");
  reloaded->Login(ComBSTR(u"2223"), &result);
  EXPECT_EQ(reloaded->CurrentUserName(), u"bob");
  // Ten level arrays are always written.
  EXPECT_NE(folder_.Read("Security.xml").find("Index=\"9\""), std::string::npos);
  // No temporary file is left behind.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"Security.xml", "Users.xml"}));
}

// A name with a space still loads back with its code and its level 2.
TEST_F(SecurityTest, NamesThatAreNoElementNamesSurviveASave) {
  ASSERT_EQ(Login(u"1111"), 1);
  EXPECT_EQ(AddUser(u"mary ann", u"7777", {2}), u"");
  ComPtr<CSecurityOb> reloaded = platform::MakeComObject<CSecurityOb>();
  reloaded->Load(folder_.Folder());
  LONG result = 0;
  reloaded->Login(ComBSTR(u"7777"), &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(reloaded->CurrentUserName(), u"mary ann");
  reloaded->CheckUserLevel(2, &result);
  EXPECT_EQ(result, 1);
}

// The users file is cut off mid-element, so it cannot be read.
TEST_F(SecurityTest, UnreadableUsersFileSurvivesEveryCall) {
  const std::string damaged = "<root_object Type=\"Array\"><admin>1111</admin><bob>22";
  folder_.Write("Users.xml", damaged);
  security_->Load(folder_.Folder());

  // Refused: nobody can be administrator without users.
  EXPECT_EQ(AddUser(u"eve", u"5555", {0}), u"Must be admin user!");
  EXPECT_EQ(DeleteUser(u"bob"), u"Must be admin user");
  // Allowed (guest sets its own code), but kept in memory only.
  EXPECT_EQ(SetPassword(u"guest", u"1234"), u"");
  security_->SaveSettings();

  // Both files keep their earlier text after SaveSettings.
  EXPECT_EQ(folder_.Read("Users.xml"), damaged);
  EXPECT_EQ(folder_.Read("Security.xml"), kSecurityXml);
  EXPECT_FALSE(global_.Lines().empty());
  // Lines were logged, yet none contains the new code "1234".
  for (const std::u16string& line : global_.Lines()) EXPECT_EQ(line.find(u"1234"), std::u16string::npos);
}

TEST_F(SecurityTest, UnchangedStoreWritesNothing) {
  ASSERT_EQ(Login(u"1111"), 1);
  // With both files removed, any write would recreate them, so their absence afterwards proves the
  // calls wrote nothing.
  std::remove(folder_.File("Users.xml").c_str());
  std::remove(folder_.File("Security.xml").c_str());
  // bob already holds exactly level 3; his code is already 2222.
  EXPECT_EQ(SetUserLevels(u"bob", {3}), u"");
  EXPECT_EQ(SetPassword(u"bob", u"2222"), u"");
  EXPECT_EQ(AddUser(u"bob", u"5555", {}), u"User already exists!");
  EXPECT_FALSE(folder_.Exists("Users.xml"));
  EXPECT_FALSE(folder_.Exists("Security.xml"));
}

// Levels file with a non-item element, an index above 9, and a name that is not a user.
TEST_F(SecurityTest, LevelNamesOtherThanDigitsAreIgnored) {
  folder_.Write("Security.xml",
                "<root_object Type=\"Array\">"
                "<x Type=\"Array\"><bob/></x>"
                "<item Index=\"12\" Type=\"Array\"><bob/></item>"
                "<item Index=\"3\" Type=\"Array\"><bob/><ghost/></item>"
                "</root_object>");
  security_->Load(folder_.Folder());
  ASSERT_EQ(Login(u"2222"), 1);
  // bob ends up with level 3 only; the "x" element and the Index 12 item were ignored.
  EXPECT_EQ(Level(0), 0);
  EXPECT_EQ(Level(3), 1);
  // A name that is no user is dropped from its level.
  ASSERT_EQ(Login(u"1111"), 1);
  ComPtr<IDispatch> levels;
  // ghost was listed at level 3 but is no user, so it comes back with no levels.
  ASSERT_EQ(security_->GetUserLevels(ComBSTR(u"ghost"), levels.AddressOf()), S_OK);
  EXPECT_TRUE(ListOfLongs(levels.Get()).empty());
}

// CheckPassword matches the user name in any case, never logs anyone in and raises no UserChanged
// event.
TEST_F(SecurityTest, PasswordCheckForTheConsole) {
  EXPECT_EQ(CheckPassword(u"admin", u"1111"), 1);
  EXPECT_EQ(CheckPassword(u"ADMIN", u"1111"), 1);
  EXPECT_EQ(CheckPassword(u"admin", u"2222"), 0);
  EXPECT_EQ(CheckPassword(u"admin", u"nope"), 0);
  EXPECT_EQ(security_->CurrentUserName(), u"guest");
  EXPECT_EQ(global_.Count(u"UserChanged"), 0u);

  // A user stored with an empty code can never be matched by an empty one.
  folder_.Write("Users.xml", "<root_object Type=\"Array\"><admin></admin></root_object>");
  security_->Load(folder_.Folder());
  // A stored empty code matches neither through CheckPassword nor through Login.
  EXPECT_EQ(CheckPassword(u"admin", u""), 0);
  EXPECT_EQ(Login(u""), 0);
}

TEST_F(SecurityTest, PasswordCheckLooksTheUserUpByName) {
  // "abe" sorts before "admin" and shares his code; the check is about
  // admin's own code, whoever else has it.
  folder_.Write("Users.xml",
                "<root_object Type=\"Array\"><abe>1111</abe><admin>1111</admin><zed>abc</zed></root_object>");
  // abe and admin share code 1111, and zed's code is all lower case.
  security_->Load(folder_.Folder());
  EXPECT_EQ(CheckPassword(u"admin", u"1111"), 1);
  EXPECT_EQ(CheckPassword(u"abe", u"1111"), 1);
  // An unknown name gives 0 even when its code belongs to another user.
  EXPECT_EQ(CheckPassword(u"nobody", u"1111"), 0);

  // The code is compared exactly: letter case counts.
  EXPECT_EQ(CheckPassword(u"zed", u"abc"), 1);
  // Unlike Login, this comparison is case-sensitive, and a trailing space or a shorter code also
  // fails.
  EXPECT_EQ(CheckPassword(u"zed", u"ABC"), 0);
  EXPECT_EQ(CheckPassword(u"zed", u"abc "), 0);
  EXPECT_EQ(CheckPassword(u"zed", u"ab"), 0);
}

TEST_F(SecurityTest, OwnPasswordNeedsTheExactName) {
  ASSERT_EQ(Login(u"2222"), 1);
  EXPECT_EQ(SetPassword(u"bob", u"2224"), u"");
  // For a non-admin the own-name check is exact: "Bob" is refused for bob.
  EXPECT_EQ(SetPassword(u"Bob", u"2225"), u"You must be either admin or bob to set that password");
  EXPECT_EQ(Login(u"2224"), 1);
}

// Script reaches the object through plain IDispatch: declared members such as CurrentUser resolve,
// and unknown names are stored as new members.
TEST_F(SecurityTest, ScriptSeesTheDeclaredMembers) {
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(security_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.AddressOf())), S_OK);
  ComVariant user;
  ASSERT_TRUE(GetPropertyByName(dispatch.Get(), u"CurrentUser", &user));
  EXPECT_EQ(std::u16string(user.bstrVal), u"guest");
  // Unknown names become members of their own.
  ASSERT_TRUE(PutPropertyByName(dispatch.Get(), u"note", ComVariant(u"x")));
  ComVariant note;
  ASSERT_TRUE(GetPropertyByName(dispatch.Get(), u"note", &note));
  EXPECT_EQ(std::u16string(note.bstrVal), u"x");
}

}  // namespace
