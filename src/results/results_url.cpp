/*
 * Turns the results setting into a ResultsUrl by its prefix, or throws StoreError. A SQLite path
 * is taken as it stands; a server URL is cut at its first slash, then its user, host and port are
 * split off the part before it. Nothing is opened or connected here.
 */
#include "results/results_url.h"

#include "common/numbers.h"

namespace results {

namespace {

constexpr std::string_view kSqlite = "sqlite:";
constexpr std::string_view kPostgres = "postgresql://";
constexpr std::string_view kForm = "; expected sqlite:PATH or postgresql://user@host:port/dbname";

bool starts_with(const std::string& text, std::string_view prefix) {
  // A search from position 0 backwards can match only at the start, so the rest of the text is not
  // scanned.
  return text.rfind(prefix, 0) == 0;
}

[[noreturn]] void refuse(const std::string& text, const std::string& why) {
  throw StoreError("results database URL '" + text + "': " + why);
}

ResultsUrl parse_postgres(const std::string& text) {
  ResultsUrl url;
  url.kind = ResultsUrl::Kind::postgresql;
  url.text = text;
  const std::string rest = text.substr(kPostgres.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos) refuse(text, "no database name" + std::string(kForm));
  std::string authority = rest.substr(0, slash);
  url.database = rest.substr(slash + 1);
  // A further slash, a query or a fragment would otherwise become part of the name.
  if (url.database.empty() || url.database.find_first_of("/?#") != std::string::npos) {
    refuse(text, "bad database name" + std::string(kForm));
  }
  const auto at = authority.rfind('@');
  if (at != std::string::npos) {
    url.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (url.user.find(':') != std::string::npos) {
      throw StoreError("results database URL with a password is refused (" + text.substr(0, kPostgres.size()) +
                       url.user.substr(0, url.user.find(':')) +
                       ":...): give the password in PGPASSWORD or ~/.pgpass instead");
    }
    if (url.user.empty()) refuse(text, "empty user name" + std::string(kForm));
  }
  const auto colon = authority.rfind(':');
  // Without a colon the length is npos, which takes all of authority, and port keeps its 5432.
  url.host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    const auto port = common::parse_whole(authority.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535) refuse(text, "bad port" + std::string(kForm));
    url.port = static_cast<int>(*port);
  }
  if (url.host.empty()) refuse(text, "no host" + std::string(kForm));
  return url;
}

}  // namespace

ResultsUrl parse_results_url(const std::string& given) {
  const std::string text = given.empty() ? kDefaultResultsUrl : given;
  if (starts_with(text, kSqlite)) {
    // kind stays at its default, sqlite.
    ResultsUrl url;
    url.text = text;
    url.path = text.substr(kSqlite.size());
    if (url.path.empty()) refuse(text, "no file" + std::string(kForm));
    return url;
  }
  if (starts_with(text, kPostgres)) return parse_postgres(text);
  refuse(text, "unknown kind of database" + std::string(kForm));
}

}  // namespace results
