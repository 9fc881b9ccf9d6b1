// The factory's stored procedures as PostgreSQL functions, for the tests
// that log into a PostgreSQL server of their own (the engine's and the
// window's): Login, StartTestSession and Logout, and the logging
// procedures of the example script (scripts/ARMmonScript.xml).
#pragma once

namespace factorytest_support {

// Stand-ins for the factory's procedures: functions are PostgreSQL's stored
// procedures (their names folded to lower case, which the connection's
// LowerCaseIdentifier option matches), the parameters keep the factory's
// names as quoted identifiers.
inline constexpr char kFactoryProcedures[] = R"sql(
CREATE TABLE logins(id serial PRIMARY KEY, user_name text, logged_out boolean NOT NULL DEFAULT false);
CREATE TABLE sessions(id serial PRIMARY KEY, login_id integer NOT NULL);
CREATE TABLE steps(session_id integer, step text, value text);

CREATE FUNCTION login("@UserName" text, "@Workstation" text) RETURNS integer LANGUAGE sql AS
  'INSERT INTO logins(user_name) VALUES ($1) RETURNING id';
CREATE FUNCTION starttestsession("@LoginId" integer, "@SerialNumber" text, "@PCBAssemblyNumber" text,
                                 "@OSImageVersion" text, "@AppVersion" text) RETURNS integer LANGUAGE sql AS
  'INSERT INTO sessions(login_id) VALUES ($1) RETURNING id';
CREATE FUNCTION logout("@LoginId" integer) RETURNS void LANGUAGE sql AS
  'UPDATE logins SET logged_out = true WHERE id = $1';
CREATE FUNCTION logaddress("@SessionId" integer, "@Address" text, "@Step" text) RETURNS integer
  LANGUAGE sql AS 'INSERT INTO steps VALUES ($1, $3, $2) RETURNING 0';
CREATE FUNCTION logserial("@SessionId" integer, "@Serial" integer) RETURNS integer
  LANGUAGE sql AS 'INSERT INTO steps VALUES ($1, ''serial'', $2::text) RETURNING 0';
CREATE FUNCTION logbox("@SessionId" integer, "@Box" integer) RETURNS integer
  LANGUAGE sql AS 'INSERT INTO steps VALUES ($1, ''box'', $2::text) RETURNING 0';
)sql";

}  // namespace factorytest_support
