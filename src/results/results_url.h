#pragma once

#include <stdexcept>
#include <string>

namespace results {

// A results database that cannot be named, reached or used; the message says
// which database and why.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the results go: a SQLite file on this station or a PostgreSQL server
// that several stations share.
struct ResultsUrl {
  enum class Kind { sqlite, postgresql };
  Kind kind = Kind::sqlite;
  std::string path;  // sqlite: the file, as given (relative to the working directory)
  std::string user;  // postgresql: empty lets libpq choose
  std::string host;
  int port = 5432;
  std::string database;
  std::string text;  // the URL as given, for messages
};

// The station's database when the setting is absent or empty.
inline constexpr const char* kDefaultResultsUrl = "sqlite:./results/results.db";

// Reads "sqlite:PATH" or "postgresql://[user@]host[:port]/dbname"; an empty
// text gives the default. A password in the URL is refused: it would sit in
// a settings file that every operator can read, while libpq takes it from
// PGPASSWORD or ~/.pgpass. Throws StoreError naming the URL.
ResultsUrl parse_results_url(const std::string& text);

}  // namespace results
