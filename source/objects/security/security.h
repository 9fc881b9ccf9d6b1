// Users and security: the project's users with their pass codes and
// security levels, and who is logged in.
//
// Page script reaches the security object as Global's `Security`: it logs a
// user in by pass code, logs out, tests levels (CheckUserLevel, IsAdmin)
// and, as administrator, adds, changes and deletes users. Refusals come back
// as text in the result with S_OK; the empty text is success. Every change
// of the logged-in user raises the Global event "UserChanged" with this
// object as its parameter.
//
// The users live in Users.xml (names and pass codes) and Security.xml
// (levels 0 to 9 and who holds them) in the project folder, in the object
// XML format. They are written, atomically, only after a call that changed
// something, and never over a file that could not be read: a damaged file
// stays as it is for someone to repair.
//
// Names and pass codes given through the script interface are folded to
// lower case (A-Z only). Level 0 is the administrator level; the user named
// "admin" passes every level; "guest" is the logged-out state.
//
//   ComPtr<CSecurityOb> security = platform::MakeComObject<CSecurityOb>();
//   security->SetConfig(config);          // for the auto-logout delay
//   security->Load(projectFolder);        // SetApplication
//   security->RestartAutoLogout();        // every touch
//
// Threads: the object is free-threaded. Script calls it on the page's or
// project's thread, the auto-logout logs out on the schedule thread and the
// application checks passwords on a thread of its own: the store is guarded
// by the object's lock, which is never held while script runs or an event
// is raised.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/atrivo.h"
#include "common/dispatch_ex_impl.h"
#include "objects/events/global_link.h"
#include "objects/security/auto_logout.h"
#include "platform/com/object.h"

class CConfigOb;

struct ITPSecurity : IDispatchEx {
  STDMETHOD(get_CurrentUser)(BSTR* userName) = 0;
  STDMETHOD(get_Users)(IDispatch** users) = 0;
  STDMETHOD(CheckUserLevel)(LONG level, LONG* result) = 0;
  STDMETHOD(IsAdmin)(LONG* result) = 0;
  STDMETHOD(Logout)() = 0;
  STDMETHOD(Login)(BSTR passCode, LONG* result) = 0;
  STDMETHOD(AddUser)(BSTR userName, BSTR passCode, IDispatch* securityLevels, BSTR* error) = 0;
  STDMETHOD(SetUserLevels)(BSTR userName, IDispatch* securityLevels, BSTR* error) = 0;
  STDMETHOD(GetUserLevels)(BSTR userName, IDispatch** securityLevels) = 0;
  STDMETHOD(SetPassword)(BSTR userName, BSTR passCode, BSTR* error) = 0;
  STDMETHOD(get_AutoLogout)(LONG* seconds) = 0;
  STDMETHOD(put_AutoLogout)(LONG seconds) = 0;
  STDMETHOD(ResetAutoLogout)() = 0;
  STDMETHOD(DeleteUser)(BSTR userName, BSTR* error) = 0;

  static platform::DispTable<ITPSecurity> DispatchMembers();
};
LV_INTERFACE_ID(ITPSecurity, 0x0E2D60A1, 0x6E84, 0x421A, 0x98, 0x03, 0xE7, 0x77, 0x5F, 0xAB, 0x43, 0xE0);

// The application's password check (its console's password prompt). Not
// visible to script.
struct ITPSecurity2 : IUnknown {
  // *result 1 when `user` (folded, as names are stored) is a user whose
  // stored code is exactly `password`, letter case included; else 0. An
  // empty code matches nothing. Changes nothing and raises nothing.
  STDMETHOD(CheckPassword)(BSTR user, BSTR password, LONG* result) = 0;
};
LV_INTERFACE_ID(ITPSecurity2, 0x697143FA, 0xC639, 0x4957, 0xAE, 0xD3, 0x6B, 0x77, 0x31, 0x11, 0x12, 0xBB);

// The users, their levels and the current user. Plain data: the security
// object guards it.
class UserStore {
 public:
  static constexpr LONG kLevelCount = 10;  // levels 0 to 9
  static constexpr LONG kAdminLevel = 0;

  using UserMap = std::map<std::u16string, std::u16string>;  // name -> pass code
  using LevelMap = std::map<LONG, std::set<std::u16string>>;

  // Replaces users and levels with the folder's files. A missing file gives
  // none; a file that cannot be read gives none too and is marked, so that
  // Save leaves it alone. The current user stays.
  void Load(const std::u16string& folder, CLogBase* log);
  // Writes both files, each replaced atomically. Refused (E_ACCESSDENIED,
  // logged, nothing written) while a file of the last load could not be
  // read: writing the store over it would lose its users.
  HRESULT Save(const std::u16string& folder, CLogBase* log) const;
  bool FileUnreadable() const { return usersUnreadable_ || levelsUnreadable_; }

  // The user whose stored code is exactly `code`; empty when none, and
  // always for an empty code.
  std::u16string FindByPassCode(std::u16string_view code) const;
  // The user's stored code; null when there is no such user.
  const std::u16string* PassCodeOf(const std::u16string& name) const;
  // Whether the current user passes the level.
  bool CheckLevel(LONG level) const;

  const std::u16string& CurrentUser() const { return current_; }
  void SetCurrentUser(std::u16string name) { current_ = std::move(name); }

  bool HasUser(const std::u16string& name) const { return users_.count(name) != 0; }
  // Adds the user or changes its code; true when something changed.
  bool SetPassCode(const std::u16string& name, const std::u16string& code);
  // The user holds exactly the given levels (numbers outside 0 to 9 are
  // ignored); true when something changed.
  bool SetLevels(const std::u16string& name, const std::vector<LONG>& levels);
  // Removes the user and its levels; true when it was a user.
  bool Delete(const std::u16string& name);
  // The levels the name holds, ascending.
  std::vector<LONG> LevelsOf(const std::u16string& name) const;

  const UserMap& Users() const { return users_; }
  const LevelMap& Levels() const { return levels_; }

 private:
  UserMap users_;
  LevelMap levels_;
  std::u16string current_ = u"guest";
  bool usersUnreadable_ = false;
  bool levelsUnreadable_ = false;
};

class CSecurityOb final : public platform::AgileComObject<IDispatchExImpl<ITPSecurity>, ITPSecurity2> {
 public:
  CSecurityOb();

  // ---- Global's side (any thread) ----

  // The configuration that holds "AutoLogoff_Delay"; null: none.
  void SetConfig(CConfigOb* config);
  // The auto-logout delay, then the users of the folder; the folder is
  // where changes are saved from now on.
  void Load(const std::u16string& folder);
  std::u16string Folder() const;
  std::u16string CurrentUserName() const;

  // ---- The backlight controller's side (any thread) ----

  void RestartAutoLogout() { autoLogout_.Restart(); }
  void PauseAutoLogout() { autoLogout_.Pause(); }
  void ResumeAutoLogout() { autoLogout_.Resume(); }
  // The active delay becomes the saved one and goes into the configuration;
  // the users are saved when a change of theirs has not been written yet.
  void SaveSettings();

  AutoLogout& AutoLogoutState() { return autoLogout_; }

  // ---- ITPSecurity ----

  STDMETHODIMP get_CurrentUser(BSTR* userName) override;
  STDMETHODIMP get_Users(IDispatch** users) override;
  STDMETHODIMP CheckUserLevel(LONG level, LONG* result) override;
  STDMETHODIMP IsAdmin(LONG* result) override;
  STDMETHODIMP Logout() override;
  STDMETHODIMP Login(BSTR passCode, LONG* result) override;
  STDMETHODIMP AddUser(BSTR userName, BSTR passCode, IDispatch* securityLevels, BSTR* error) override;
  STDMETHODIMP SetUserLevels(BSTR userName, IDispatch* securityLevels, BSTR* error) override;
  STDMETHODIMP GetUserLevels(BSTR userName, IDispatch** securityLevels) override;
  STDMETHODIMP SetPassword(BSTR userName, BSTR passCode, BSTR* error) override;
  STDMETHODIMP get_AutoLogout(LONG* seconds) override;
  STDMETHODIMP put_AutoLogout(LONG seconds) override;
  STDMETHODIMP ResetAutoLogout() override;
  STDMETHODIMP DeleteUser(BSTR userName, BSTR* error) override;

  // ---- ITPSecurity2 ----

  STDMETHODIMP CheckPassword(BSTR user, BSTR password, LONG* result) override;

  // ---- IDispatch and IDispatchEx: the dynamic members under a lock ----

  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) override;
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD flags) override;
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override;
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override;
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override;
  STDMETHODIMP GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;

 protected:
  ~CSecurityOb() override;

 private:
  // Writes the store when `changed`; under lock_.
  void SaveIfChangedLocked(bool changed);
  void RaiseUserChanged();

  mutable std::mutex lock_;  // guards store_, folder_, config_, unsaved_
  UserStore store_;
  std::u16string folder_;
  ComPtr<CConfigOb> config_;
  bool unsaved_ = false;  // a change that could not be written yet
  // Guards the dynamic-member table; recursive: a member holding a
  // function may call back into this object.
  std::recursive_mutex membersLock_;
  // Last: it goes first, so no expiry can reach the rest of the object.
  AutoLogout autoLogout_;
};

// What the Global object offers for the security object; the Global class
// implements it beside IGlobalLink and the backlight controller finds it on
// the current Global through a GlobalHold.
class IGlobalSecurityLink {
 public:
  // Null when the Global has none.
  virtual CSecurityOb* Security() = 0;

 protected:
  ~IGlobalSecurityLink() = default;
};

// The security object of the current Global, for the length of `global`'s
// hold; null without one.
CSecurityOb* SecurityOfGlobal(const GlobalHold& global);
