// The gateway's ODBC backend (unixODBC): the production database server,
// reached through its ODBC driver.
//
// A procedure's parameters are discovered with SQLProcedureColumns; a call
// is sent as the ODBC escape "{? = call Name(?,...)}" (or "{call
// Name(?,...)}" without the return value), with one marker for each of the
// first kMaxParameters parameters. The procedure name is checked to be an
// identifier before any SQL is built. Every parameter but the return value
// is sent as an input; output parameters are not read back.
#pragma once

#include <memory>
#include <string_view>

#include "platform/db/gateway.h"

namespace platform::db {

// connection_string: handed to SQLDriverConnect unchanged. Throws Error
// with the driver's diagnostics.
std::shared_ptr<Connection> OpenOdbc(std::u16string_view connection_string);

}  // namespace platform::db
