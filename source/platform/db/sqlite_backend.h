// The gateway's SQLite backend: a station's own database file, the offline
// database that a station chooses in place of a server. It keeps the same
// procedures the server offers, as tables and rows, and creates its tables
// when it first opens a file:
//
//   procedures(name, position, parameter, type)
//       the procedures whose parameters are fixed, and their parameters in
//       order (position 1, 2, ...; type 'integer', 'real' or 'text'), and
//       at position 0 the return value "@RETURN_VALUE" (an integer; a
//       procedure listed without one has none). Login, StartTestSession and
//       Logout are listed when the file is created. Any other procedure
//       (the ones test scripts log to) needs no listing: it is prepared
//       with its return value alone and takes whatever parameters are set
//       by name (Procedure::AddParameter), each recorded as it is sent. A
//       station that wants a logging procedure's parameters checked as the
//       server checks them lists it (rows with the sqlite3 tool, or
//       DeclareSqliteProcedure).
//   logins(id, user_name, workstation, logged_in, logged_out)
//       Login(@UserName, @Workstation) adds a row and returns its id;
//       Logout(@LoginId) sets logged_out (a login that is unknown or
//       already out is refused).
//   test_sessions(id, login_id, serial_number, pcb_assembly_number,
//                 os_image_version, app_version, product_type_id, started)
//       StartTestSession(@LoginId, @SerialNumber, @PCBAssemblyNumber,
//       @OSImageVersion, @AppVersion, @ProductTypeId) adds a row and returns
//       its id; a login that is unknown or logged out is refused.
//   log_calls(id, procedure, called)
//   log_call_parameters(call_id, position, parameter, value)
//       every other procedure: one log_calls row per call and one row per
//       parameter with the value sent (NULL for a parameter never set);
//       returns 0.
//
// Ids start at 1 and are never used twice. Times are UTC, ISO 8601.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/gateway.h"

namespace platform::db {

// Opens (creating when missing) the database file. Throws Error.
std::shared_ptr<Connection> OpenSqlite(const std::string& path);

// Lists a procedure, its return value and its parameters ("@Name", type
// 'integer', 'real' or 'text') in the procedures table, replacing what was
// listed for it.
// Throws Error.
void DeclareSqliteProcedure(const std::string& path, std::u16string_view procedure,
                            const std::vector<std::pair<std::u16string, std::string>>& parameters);

}  // namespace platform::db
