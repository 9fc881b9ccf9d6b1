/*
 * Implements the script-facing security object and the plain store behind it. Script calls enter
 * CSecurityOb, which folds names and codes, checks the caller's rights and edits UserStore under
 * lock_, then writes any change through SaveIfChangedLocked; logins and logouts raise UserChanged
 * only after the lock is released. UserStore reads Users.xml and Security.xml through UsersReader
 * and LevelsReader and writes them back through UsersWriter and LevelsWriter, falling back to the
 * attribute form when the element form cannot hold a name. The auto-logout receives Logout as its
 * expiry action, and the dispatch overrides put dynamic members under one recursive lock.
 */
#include "objects/security/security.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/dispatch_helpers.h"
#include "common/string_case.h"
#include "common/xml_read_helper.h"
#include "common/xml_reader.h"
#include "common/xml_write_helper.h"
#include "common/xml_write_helper_file.h"
#include "objects/base/config.h"
#include "objects/base/expando.h"
#include "platform/base/format.h"

namespace {

// Base names handed to the XML reader and writers; Users holds names with codes, Security holds
// the level lists.
constexpr char16_t kUsersFile[] = u"Users";
constexpr char16_t kLevelsFile[] = u"Security";
constexpr char16_t kAdmin[] = u"admin";
constexpr char16_t kGuest[] = u"guest";

// The script interface stores names and codes with A-Z folded, nothing else.
std::u16string Fold(BSTR text) {
  // Only the 26 ASCII capitals change, so "ÄDMIN" folds to "Äadmin"-style mixtures rather than
  // full lower case; names and codes must be folded the same way everywhere they are compared.
  std::u16string folded = platform::BstrString(text);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

// Frees what the out argument held, then stores the text (if it may).
void SetResultText(BSTR* out, std::u16string_view text) {
  if (!out) return;
  // The old string is released before the new one replaces it, so a caller passing an already
  // filled BSTR gets no leak; a null allocation leaves *out null, which get_CurrentUser reports as
  // E_OUTOFMEMORY.
  SysFreeString(*out);
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Level numbers from a script array-like object: "length" (capped at 10),
// then the items "0", "1", ...; a missing or unconvertible item counts as 0.
std::vector<LONG> ReadLevels(IDispatch* levels) {
  LONG length = 0;
  // A missing or non-numeric length gives an empty list, so the user ends up with no levels rather
  // than the call failing.
  if (!GetIntPropertyByName(levels, u"length", &length)) length = 0;
  // Example: length 12 becomes 10 and only items "0" to "9" are read; length -3 becomes 0.
  length = std::clamp<LONG>(length, 0, UserStore::kLevelCount);
  std::vector<LONG> result;
  for (LONG i = 0; i < length; ++i) {
    LONG level = 0;
    const std::u16string name = platform::FormatW(u"%d", static_cast<int>(i));
    if (!GetIntPropertyByName(levels, name.c_str(), &level)) level = 0;
    result.push_back(level);
  }
  return result;
}

// A level named in Security.xml: exactly one of the digits 0 to 9, else
// none (-1). Anything else must not turn into level 0, the administrator's.
LONG LevelFromName(const std::u16string& name) {
  // Example: "3" gives 3, while "10", "" and "a" all give -1, so their contents are collected
  // under no level.
  if (name.size() == 1 && name[0] >= u'0' && name[0] <= u'9') return name[0] - u'0';
  return -1;
}

// The array-like result objects of Users and GetUserLevels: an open object
// with members "0" ... and "length".
// The user and level lists handed to script: generic expando objects with
// the members "0", "1", ... and "length".
class ListObject final : public CDispExObject {
 public:
  HRESULT Set(std::u16string_view name, const ComVariant& value) {
    // Names are stored case-sensitively, so "length" and "Length" would be separate members.
    return MemberTable().SetValue(name, fdexNameCaseSensitive, &value, nullptr);
  }
  HRESULT SetItem(size_t index, const ComVariant& value) {
    // Index 2 becomes the member "2", matching how ReadLevels reads items back.
    return Set(platform::FormatW(u"%u", static_cast<unsigned>(index)), value);
  }

 private:
  ~ListObject() override = default;
};

// ---- Users.xml: every scalar anywhere is a user and its code ----

class UsersReader final : public CXMLReadHelperBase {
 public:
  using CXMLReadHelperBase::CXMLReadHelperBase;
  const UserStore::UserMap& Users() const { return users_; }

  // Clearing here lets one reader be reused: each load starts from an empty map.
  void Begin() override {
    CXMLReadHelperBase::Begin();
    users_.clear();
  }
  bool SetValue(const std::u16string& name, const std::u16string& value,
                const std::u16string& type) override {
    CXMLReadHelperBase::SetValue(name, value, type);
    // Any scalar, at any depth, becomes a user; a repeated name keeps the last value read.
    users_[name] = value;
    return true;
  }

 private:
  UserStore::UserMap users_;
};

// ---- Security.xml: the root's "Array" members are the levels; the names
// inside one are the users who hold it ----

class LevelsReader final : public CXMLReadHelperBase {
 public:
  using CXMLReadHelperBase::CXMLReadHelperBase;
  const UserStore::LevelMap& Levels() const { return levels_; }

  // All per-file state is reset so a second load does not inherit levels or a half-open stack.
  void Begin() override {
    CXMLReadHelperBase::Begin();
    levels_.clear();
    depth_ = 0;
    stack_.clear();
  }
  void EndElement() override {
    // Only closing containers pop, keeping stack_ and depth_ in step with StartObject, which
    // pushes exactly once per container.
    if (!ElementKinds().empty() && ElementKinds().back() == kContainer) {
      if (!stack_.empty()) stack_.pop_back();
      --depth_;
    }
    CXMLReadHelperBase::EndElement();
  }
  bool StartObject(const std::u16string& name, const std::u16string& type) override {
    CXMLReadHelperBase::StartObject(name, type);
    ++depth_;
    // By default a nested container inherits its parent's level, so names deeper in a level array
    // still belong to that level.
    LONG level = Current();
    if (EqualsIgnoreCase(type, u"array")) {
      // Depth 2 is a direct child of the root. Example: an Array named "4" gives level 4 and
      // empties any earlier list for 4, so a repeated level array replaces rather than merges.
      if (depth_ == 2) {
        level = LevelFromName(name);
        if (level >= 0) levels_[level].clear();
      } else if (depth_ == 3) {
        // A container inside a level array is itself taken as a user name of that level; Current()
        // is still the parent's level here because the push comes after.
        AddName(name);
      }
    }
    // The root and anything outside a digit-named array carry -1, so scalars there add no names.
    if (depth_ < 2) level = -1;
    stack_.push_back(level);
    return true;
  }
  bool SetValue(const std::u16string& name, const std::u16string& value,
                const std::u16string& type) override {
    CXMLReadHelperBase::SetValue(name, value, type);
    // Scalars directly inside a level array are user names; "length", in any letter case, is the
    // array's count and is skipped.
    if (depth_ == 2 && !EqualsIgnoreCase(name, u"length")) AddName(name);
    return true;
  }

 private:
  LONG Current() const { return stack_.empty() ? -1 : stack_.back(); }
  void AddName(const std::u16string& name) {
    // A name under level -1, outside any level array, is dropped.
    if (Current() >= 0) levels_[Current()].insert(name);
  }
  static bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    CaseInsensitiveLess less;
    // Equal when neither sorts before the other under the case-insensitive order.
    return !less(a, b) && !less(b, a);
  }

  UserStore::LevelMap levels_;
  int depth_ = 0;            // containers open, the root included
  std::vector<LONG> stack_;  // per open container: its level, -1 for none
};

// ---- Walkers of the two files ----

class UsersWriter final : public CXMLWriteHelperBase {
 public:
  // The walker owns a copy of the map, so next_ points into its own users_ and stays valid while
  // the file is written.
  explicit UsersWriter(UserStore::UserMap users) : users_(std::move(users)), next_(users_.begin()) {}

  bool EnterContainer() override {
    ++depth_;
    started_ = true;
    return true;
  }
  bool LeaveContainer() override {
    --depth_;
    // Returning false once back at depth 0 tells the writer the document is finished.
    return depth_ > 0;
  }
  bool NextMember(std::u16string* name, std::u16string* type, std::u16string* value) override {
    if (depth_ == 0) {
      // The root Array is offered exactly once, before any container has been entered; afterwards
      // depth 0 yields nothing.
      if (started_ || rootGiven_) return false;
      rootGiven_ = true;
      name->clear();
      *type = u"Array";
      value->clear();
      return true;
    }
    // Users are written in the map's order, sorted by name, as name/code scalars directly under
    // the root.
    if (depth_ != 1 || next_ == users_.end()) return false;
    *name = next_->first;
    type->clear();
    *value = next_->second;
    ++next_;
    return true;
  }

 private:
  const UserStore::UserMap users_;
  UserStore::UserMap::const_iterator next_;
  int depth_ = 0;
  bool started_ = false;
  bool rootGiven_ = false;
};

class LevelsWriter final : public CXMLWriteHelperBase {
 public:
  explicit LevelsWriter(UserStore::LevelMap levels) : levels_(std::move(levels)) {}

  bool EnterContainer() override {
    ++depth_;
    if (depth_ == 1) {
      // Entering the root restarts the level counter so the first level offered is 0.
      level_ = -1;
    } else if (depth_ == 2) {
      // Depth 2 is the array of the level just offered by NextMember; a level with no names walks
      // an empty set, so its array is written empty.
      auto found = levels_.find(level_);
      names_ = found == levels_.end() ? &empty_ : &found->second;
      next_ = names_->begin();
    }
    return true;
  }
  bool LeaveContainer() override {
    --depth_;
    if (depth_ == 0) done_ = true;
    return depth_ > 0;
  }
  bool NextMember(std::u16string* name, std::u16string* type, std::u16string* value) override {
    value->clear();
    if (depth_ == 0) {
      if (done_ || rootGiven_) return false;
      rootGiven_ = true;
      name->clear();
      *type = u"Array";
      return true;
    }
    if (depth_ == 1) {
      // Each level 0 to 9 is offered in turn, empty ones included, and the eleventh call ends the
      // root.
      if (++level_ >= UserStore::kLevelCount) return false;
      *name = platform::FormatW(u"%d", static_cast<int>(level_));
      *type = u"Array";
      return true;
    }
    if (depth_ != 2 || !names_ || next_ == names_->end()) return false;
    *name = *next_++;
    type->clear();
    return true;
  }

 private:
  const UserStore::LevelMap levels_;
  const std::set<std::u16string> empty_;
  const std::set<std::u16string>* names_ = nullptr;
  std::set<std::u16string>::const_iterator next_;
  int depth_ = 0;
  LONG level_ = -1;
  bool done_ = false;
  bool rootGiven_ = false;
};

// The element form names each user by an element; a name that cannot be an
// element is kept by writing the file in the attribute form instead, which
// the reader takes as well.
template <typename Walker, typename Data>
HRESULT WriteUserFile(const std::u16string& folder, const char16_t* baseName, const Data& data,
                      CLogBase* log) {
  Walker walker(data);
  XmlSaveTarget target(folder, log);
  HRESULT hr = target.WriteFile(baseName, &walker);
  // S_FALSE from the element-form target means a name could not be written as an element; any
  // other result, success or failure, is final. The second walker starts fresh because the first
  // has already been consumed.
  if (hr != S_FALSE) return hr;
  Walker again(data);
  CXMLWriter attributeForm(folder, log);
  return attributeForm.WriteFile(baseName, &again);
}

// Where the store's file messages go: Global's log.
class GlobalLog final : public CLogBase {
 public:
  // Adapts the store's log interface to Global's log so UserStore needs no knowledge of Global.
  void Log(const std::u16string& line) override { LogToGlobal(line); }
};

GlobalLog& TheGlobalLog() {
  // A function-local static is built on first use, with thread-safe initialisation guaranteed by
  // the language.
  static GlobalLog log;
  return log;
}

}  // namespace

// ---- ITPSecurity's table ----

platform::DispTable<ITPSecurity> ITPSecurity::DispatchMembers() {
  // Built once and shared; each entry pairs a script name and DISPID with a getter, setter or
  // method, and AutoLogout is the only entry with both a getter and a setter.
  static const platform::DispMember<ITPSecurity> kMembers[] = {
      platform::DispProp(u"CurrentUser", 0x60030000, &ITPSecurity::get_CurrentUser),
      platform::DispProp(u"Users", 0x60030001, &ITPSecurity::get_Users),
      platform::DispMethod(u"CheckUserLevel", 0x60030002, &ITPSecurity::CheckUserLevel),
      platform::DispMethod(u"IsAdmin", 0x60030003, &ITPSecurity::IsAdmin),
      platform::DispMethod(u"Logout", 0x60030004, &ITPSecurity::Logout),
      platform::DispMethod(u"Login", 0x60030005, &ITPSecurity::Login),
      platform::DispMethod(u"AddUser", 0x60030006, &ITPSecurity::AddUser),
      platform::DispMethod(u"SetUserLevels", 0x60030007, &ITPSecurity::SetUserLevels),
      platform::DispMethod(u"GetUserLevels", 0x60030008, &ITPSecurity::GetUserLevels),
      platform::DispMethod(u"SetPassword", 0x60030009, &ITPSecurity::SetPassword),
      platform::DispProp(u"AutoLogout", 0x6003000A, &ITPSecurity::get_AutoLogout,
                         &ITPSecurity::put_AutoLogout),
      platform::DispMethod(u"ResetAutoLogout", 0x6003000C, &ITPSecurity::ResetAutoLogout),
      platform::DispMethod(u"DeleteUser", 0x6003000D, &ITPSecurity::DeleteUser),
  };
  return kMembers;
}

// ---- UserStore ----

void UserStore::Load(const std::u16string& folder, CLogBase* log) {
  CDOMReader reader(folder);

  UsersReader users(log);
  reader.Load(kUsersFile, &users);
  const HRESULT usersResult = users.Result();
  // 0 (S_OK) and 1 (S_FALSE) both count as readable; any other result marks the file so that Save
  // refuses to overwrite it.
  usersUnreadable_ = usersResult != 0 && usersResult != 1;
  users_ = usersUnreadable_ ? UserMap() : users.Users();

  LevelsReader levels(log);
  reader.Load(kLevelsFile, &levels);
  const HRESULT levelsResult = levels.Result();
  levelsUnreadable_ = levelsResult != 0 && levelsResult != 1;
  levels_ = levelsUnreadable_ ? LevelMap() : levels.Levels();

  if (log && usersUnreadable_)
    log->Log(u"Users.xml could not be read: no users, and it will not be overwritten");
  if (log && levelsUnreadable_) {
    log->Log(u"Security.xml could not be read: no levels, and it will not be overwritten");
  }

  // Level names that are not users in Users.xml are dropped, so levels never refer to a user who
  // cannot log in.
  for (auto& [level, names] : levels_) {
    for (auto it = names.begin(); it != names.end();) {
      // erase returns the next iterator, so the loop advances correctly whether or not an element
      // was removed.
      it = users_.count(*it) ? std::next(it) : names.erase(it);
    }
  }
}

HRESULT UserStore::Save(const std::u16string& folder, CLogBase* log) const {
  if (FileUnreadable()) {
    if (log) log->Log(u"The users were not saved: Users.xml or Security.xml could not be read when loaded");
    return E_ACCESSDENIED;
  }
  // Without a folder from Load there is nowhere to write, and the caller keeps the change as
  // unsaved.
  if (folder.empty()) return E_FAIL;
  // Users are written first; if that fails the levels file is left untouched and the error is
  // returned.
  HRESULT hr = WriteUserFile<UsersWriter>(folder, kUsersFile, users_, log);
  if (FAILED(hr)) return hr;
  return WriteUserFile<LevelsWriter>(folder, kLevelsFile, levels_, log);
}

const std::u16string* UserStore::PassCodeOf(const std::u16string& name) const {
  // Returns a pointer into users_, valid only while the store is unchanged and the caller still
  // holds the lock.
  auto found = users_.find(name);
  return found == users_.end() ? nullptr : &found->second;
}

std::u16string UserStore::FindByPassCode(std::u16string_view code) const {
  if (code.empty()) return {};
  // The map is ordered by name, so when two users share a code the alphabetically first wins.
  // Example: amy and bob with code "11" both give "amy".
  for (const auto& [name, stored] : users_) {
    if (stored == code) return name;
  }
  return {};
}

bool UserStore::CheckLevel(LONG level) const {
  // The user named admin passes any number, even one outside 0 to 9; every other user must be
  // listed in that level.
  if (current_ == kAdmin) return true;
  auto found = levels_.find(level);
  return found != levels_.end() && found->second.count(current_) != 0;
}

bool UserStore::SetPassCode(const std::u16string& name, const std::u16string& code) {
  auto [it, added] = users_.emplace(name, code);
  if (added) return true;
  // Writing the same code again reports no change, so no save follows.
  if (it->second == code) return false;
  it->second = code;
  return true;
}

bool UserStore::SetLevels(const std::u16string& name, const std::vector<LONG>& levels) {
  // The before/after comparison makes a call that ends in the same set report false. Example: bob
  // holds {1,3} and is given [3,1,12]: 12 is ignored, the result is {1,3} again, and nothing is
  // saved.
  const std::vector<LONG> before = LevelsOf(name);
  for (LONG level = 0; level < kLevelCount; ++level) {
    auto found = levels_.find(level);
    if (found != levels_.end()) found->second.erase(name);
  }
  for (LONG level : levels) {
    if (level >= 0 && level < kLevelCount) levels_[level].insert(name);
  }
  return LevelsOf(name) != before;
}

bool UserStore::Delete(const std::u16string& name) {
  if (users_.erase(name) == 0) return false;
  // The user is removed from every level too, so no level keeps a name that no longer exists.
  for (auto& [level, names] : levels_) names.erase(name);
  return true;
}

std::vector<LONG> UserStore::LevelsOf(const std::u16string& name) const {
  std::vector<LONG> result;
  // The map is ordered by level, so the result comes out ascending.
  for (const auto& [level, names] : levels_) {
    if (names.count(name)) result.push_back(level);
  }
  return result;
}

// ---- CSecurityOb ----

CSecurityOb::CSecurityOb() : autoLogout_([this] { Logout(); }) {
  // Reserved now, while no other thread can call: later calls only read.
  EnsureTypeIdsReserved();
}

// Members are destroyed in reverse order, so autoLogout_, declared last, is torn down first and
// stops its timer before the store and locks go.
CSecurityOb::~CSecurityOb() = default;

void CSecurityOb::SetConfig(CConfigOb* config) {
  std::lock_guard<std::mutex> guard(lock_);
  config_ = config;
}

void CSecurityOb::Load(const std::u16string& folder) {
  ComPtr<CConfigOb> config;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The config pointer is copied and lock_ is released before the auto-logout call, so the two
    // objects' locks are never held together on this path.
    config = config_;
  }
  autoLogout_.Load(config.Get());
  std::lock_guard<std::mutex> guard(lock_);
  // The folder is recorded only after the store has loaded, and unsaved_ is cleared because the
  // new files are now the reference.
  store_.Load(folder, &TheGlobalLog());
  folder_ = folder;
  unsaved_ = false;
}

std::u16string CSecurityOb::Folder() const {
  std::lock_guard<std::mutex> guard(lock_);
  return folder_;
}

std::u16string CSecurityOb::CurrentUserName() const {
  std::lock_guard<std::mutex> guard(lock_);
  return store_.CurrentUser();
}

void CSecurityOb::SaveSettings() {
  ComPtr<CConfigOb> config;
  {
    std::lock_guard<std::mutex> guard(lock_);
    config = config_;
  }
  autoLogout_.SaveSettings(config.Get());
  std::lock_guard<std::mutex> guard(lock_);
  // False means only a change left over from an earlier failed write is saved.
  SaveIfChangedLocked(false);
}

void CSecurityOb::SaveIfChangedLocked(bool changed) {
  if (!changed && !unsaved_) return;
  // A failed write sets unsaved_, so the next SaveSettings retries it. Example: AddUser's write
  // fails, unsaved_ becomes true, and SaveSettings writes both files again.
  unsaved_ = FAILED(store_.Save(folder_, &TheGlobalLog()));
}

void CSecurityOb::RaiseUserChanged() { RaiseGlobalEvent(u"UserChanged", static_cast<IDispatchEx*>(this)); }

STDMETHODIMP CSecurityOb::get_CurrentUser(BSTR* userName) {
  if (!userName) return E_POINTER;
  const std::u16string current = CurrentUserName();
  SetResultText(userName, current);
  return *userName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSecurityOb::get_Users(IDispatch** users) {
  if (!users) return E_POINTER;
  std::vector<std::u16string> names;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Names are copied under the lock and the list is built after it is released, so no script
    // object is created while the store is locked.
    for (const auto& entry : store_.Users()) names.push_back(entry.first);
  }
  return platform::CallGuarded(
      [&] {
        ComPtr<ListObject> list = platform::MakeComObject<ListObject>();
        for (size_t i = 0; i < names.size(); ++i) list->SetItem(i, ComVariant(std::u16string_view(names[i])));
        list->Set(u"length", ComVariant(static_cast<LONG>(names.size())));
        // Any object already in the out argument is released before it is overwritten.
        if (*users) (*users)->Release();
        *users = static_cast<IDispatch*>(list.Detach());
        return S_OK;
      },
      [](HRESULT) { return E_FAIL; });
}

STDMETHODIMP CSecurityOb::CheckUserLevel(LONG level, LONG* result) {
  if (!result) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *result = store_.CheckLevel(level) ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CSecurityOb::IsAdmin(LONG* result) { return CheckUserLevel(UserStore::kAdminLevel, result); }

// This is also the auto-logout's expiry action, so it runs on the schedule thread; the event is
// raised only after lock_ is released.
STDMETHODIMP CSecurityOb::Logout() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    store_.SetCurrentUser(kGuest);
  }
  RaiseUserChanged();
  return S_OK;
}

STDMETHODIMP CSecurityOb::Login(BSTR passCode, LONG* result) {
  if (!result) return E_POINTER;
  // Codes are folded the same way AddUser and SetPassword store them, so a login typed in capitals
  // still matches.
  const std::u16string code = Fold(passCode);
  {
    std::lock_guard<std::mutex> guard(lock_);
    const std::u16string user = store_.FindByPassCode(code);
    *result = user.empty() ? 0 : 1;
    if (!user.empty()) store_.SetCurrentUser(user);
  }
  // UserChanged is raised whether or not a user matched; a failed login leaves the current user as
  // it was.
  RaiseUserChanged();
  return S_OK;
}

STDMETHODIMP CSecurityOb::AddUser(BSTR userName, BSTR passCode, IDispatch* securityLevels, BSTR* error) {
  // A missing level list is a call error, while every refusal below is reported as text with S_OK.
  if (!securityLevels) return E_INVALIDARG;
  if (SysStringLen(userName) == 0) {
    SetResultText(error, u"Invalid UserName");
    return S_OK;
  }
  const std::vector<LONG> levels = ReadLevels(securityLevels);
  const std::u16string given = platform::BstrString(userName);
  const std::u16string name = Fold(userName);
  const std::u16string code = Fold(passCode);

  std::lock_guard<std::mutex> guard(lock_);
  // The admin check comes after the name check but before any code check, so a non-admin learns
  // only about an empty name.
  if (!store_.CheckLevel(UserStore::kAdminLevel)) {
    SetResultText(error, u"Must be admin user!");
    return S_OK;
  }
  if (code.empty()) {
    SetResultText(error, u"Invalid PassCode");
    return S_OK;
  }
  const std::u16string owner = store_.FindByPassCode(code);
  // A code already held by a different user is refused, which keeps FindByPassCode's answer
  // unique.
  if (!owner.empty() && owner != given) {
    SetResultText(error, u"That password is already used!");
    return S_OK;
  }
  if (store_.HasUser(name)) {
    SetResultText(error, u"User already exists!");
    return S_OK;
  }
  store_.SetPassCode(name, code);
  store_.SetLevels(name, levels);
  // A new user always counts as a change, so the files are written at once.
  SaveIfChangedLocked(true);
  SetResultText(error, u"");
  return S_OK;
}

STDMETHODIMP CSecurityOb::SetUserLevels(BSTR userName, IDispatch* securityLevels, BSTR* error) {
  if (!securityLevels) return E_INVALIDARG;
  const std::vector<LONG> levels = ReadLevels(securityLevels);
  const std::u16string name = Fold(userName);

  std::lock_guard<std::mutex> guard(lock_);
  if (!store_.CheckLevel(UserStore::kAdminLevel)) {
    SetResultText(error, u"Must be admin user");
    return S_OK;
  }
  if (!store_.HasUser(name)) {
    SetResultText(error, u"User does not exist");
    return S_OK;
  }
  // Only a real change of levels triggers a write.
  SaveIfChangedLocked(store_.SetLevels(name, levels));
  SetResultText(error, u"");
  return S_OK;
}

STDMETHODIMP CSecurityOb::GetUserLevels(BSTR userName, IDispatch** securityLevels) {
  if (!securityLevels) return E_POINTER;
  std::vector<LONG> levels;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A non-admin gets S_FALSE and a null result instead of an error text, since this method has
    // no error argument.
    if (!store_.CheckLevel(UserStore::kAdminLevel)) {
      if (*securityLevels) (*securityLevels)->Release();
      *securityLevels = nullptr;
      return S_FALSE;
    }
    levels = store_.LevelsOf(Fold(userName));
  }
  return platform::CallGuarded(
      [&] {
        ComPtr<ListObject> list = platform::MakeComObject<ListObject>();
        // Setting the length before the items gives the same object as get_Users, because member
        // order does not matter here.
        list->Set(u"length", ComVariant(static_cast<LONG>(levels.size())));
        for (size_t i = 0; i < levels.size(); ++i) list->SetItem(i, ComVariant(levels[i]));
        if (*securityLevels) (*securityLevels)->Release();
        *securityLevels = static_cast<IDispatch*>(list.Detach());
        return S_OK;
      },
      [](HRESULT) { return E_FAIL; });
}

STDMETHODIMP CSecurityOb::SetPassword(BSTR userName, BSTR passCode, BSTR* error) {
  const std::u16string given = platform::BstrString(userName);
  const std::u16string name = Fold(userName);
  const std::u16string code = Fold(passCode);

  std::lock_guard<std::mutex> guard(lock_);
  // The caller may set their own code or, as admin, anyone's; the name is compared as given,
  // before folding, against the current user.
  if (given != store_.CurrentUser() && !store_.CheckLevel(UserStore::kAdminLevel)) {
    SetResultText(error, u"You must be either admin or " + name + u" to set that password");
    return S_OK;
  }
  if (name.empty()) {
    SetResultText(error, u"Invalid UserName");
    return S_OK;
  }
  if (code.empty()) {
    SetResultText(error, u"Invalid PassCode");
    return S_OK;
  }
  const std::u16string owner = store_.FindByPassCode(code);
  if (!owner.empty() && owner != given) {
    SetResultText(error, u"That password is already used");
    return S_OK;
  }
  // Adds the user when the name is new, so this path can also create users; only a changed code is
  // written.
  SaveIfChangedLocked(store_.SetPassCode(name, code));
  SetResultText(error, u"");
  return S_OK;
}

STDMETHODIMP CSecurityOb::DeleteUser(BSTR userName, BSTR* error) {
  if (SysStringLen(userName) == 0) {
    SetResultText(error, u"Invalid UserName");
    return S_OK;
  }
  const std::u16string name = Fold(userName);

  std::lock_guard<std::mutex> guard(lock_);
  const char16_t* refusal = nullptr;
  // Refusals are checked in a fixed order, so a non-admin always gets "Must be admin user" even
  // for admin, guest or an unknown name.
  if (!store_.CheckLevel(UserStore::kAdminLevel)) {
    refusal = u"Must be admin user";
  } else if (name == kAdmin) {
    refusal = u"Can't delete the default admin user";
  } else if (name == kGuest) {
    refusal = u"Can't delete the default guest user";
  } else if (!store_.HasUser(name)) {
    refusal = u"User does not exist";
  }
  if (refusal) {
    SetResultText(error, refusal);
    return S_OK;
  }
  SaveIfChangedLocked(store_.Delete(name));
  SetResultText(error, u"");
  return S_OK;
}

STDMETHODIMP CSecurityOb::get_AutoLogout(LONG* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = autoLogout_.SavedDelay();
  return S_OK;
}

STDMETHODIMP CSecurityOb::put_AutoLogout(LONG seconds) {
  // Only the active delay changes; SaveSettings is needed to make it the saved one.
  autoLogout_.SetActiveDelay(seconds);
  return S_OK;
}

STDMETHODIMP CSecurityOb::ResetAutoLogout() {
  ComPtr<CConfigOb> config;
  {
    std::lock_guard<std::mutex> guard(lock_);
    config = config_;
  }
  // The configuration key, or 30 seconds without one, replaces both delays and restarts the
  // countdown.
  autoLogout_.Reset(config.Get());
  return S_OK;
}

STDMETHODIMP CSecurityOb::CheckPassword(BSTR user, BSTR password, LONG* result) {
  if (!result) return E_POINTER;
  // The user is looked up by name and his own code compared: a search by
  // code would find whoever comes first among users sharing it. The code is
  // compared exactly, since it guards remote script evaluation.
  const std::u16string code = platform::BstrString(password);
  // The name is folded as stored, while the password is left exactly as given.
  const std::u16string name = Fold(user);
  std::lock_guard<std::mutex> guard(lock_);
  const std::u16string* stored = store_.PassCodeOf(name);
  *result = stored && !stored->empty() && *stored == code ? 1 : 0;
  return S_OK;
}

// ---- IDispatch and IDispatchEx ----
// Declared members need no lock of the table (their DISPIDs were reserved
// at construction); the dynamic members share one table between threads.

STDMETHODIMP CSecurityOb::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::GetIDsOfNames(riid, names, count, lcid, ids);
}

STDMETHODIMP CSecurityOb::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::GetDispID(name, flags, id);
}

STDMETHODIMP CSecurityOb::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, IServiceProvider* caller) {
  // Declared members are called without membersLock_, so a long-running script method does not
  // block access to the dynamic members.
  if (ITPSecurity::DispatchMembers().FindId(id)) {
    return IDispatchExImpl<ITPSecurity>::InvokeEx(id, lcid, flags, params, result, excep, caller);
  }
  // Recursive, so a dynamic member that calls back into this object on the same thread does not
  // deadlock.
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::InvokeEx(id, lcid, flags, params, result, excep, caller);
}

STDMETHODIMP CSecurityOb::DeleteMemberByName(BSTR name, DWORD flags) {
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::DeleteMemberByName(name, flags);
}

STDMETHODIMP CSecurityOb::DeleteMemberByDispID(DISPID id) {
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::DeleteMemberByDispID(id);
}

STDMETHODIMP CSecurityOb::GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) {
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::GetMemberProperties(id, fetch, props);
}

STDMETHODIMP CSecurityOb::GetMemberName(DISPID id, BSTR* name) {
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::GetMemberName(id, name);
}

STDMETHODIMP CSecurityOb::GetNextDispID(DWORD flags, DISPID id, DISPID* next) {
  std::lock_guard<std::recursive_mutex> guard(membersLock_);
  return IDispatchExImpl<ITPSecurity>::GetNextDispID(flags, id, next);
}

// ---- The way to the current Global's security object ----

CSecurityOb* SecurityOfGlobal(const GlobalHold& global) {
  // A cross-cast: the Global offers the link only when its class implements IGlobalSecurityLink,
  // and null comes back otherwise.
  auto* link = dynamic_cast<IGlobalSecurityLink*>(global.Get());
  return link ? link->Security() : nullptr;
}
