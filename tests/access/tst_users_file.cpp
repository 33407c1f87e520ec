// The users file: what it keeps, what it refuses, and the rules of a change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "access/password_hash.h"
#include "access/users_file.h"
#include "common/errors.h"
#include "support/temp_dir.h"

namespace {

using namespace access_control;

// Hashes are slow by design: two made once for every case.
const std::string& hash_a() {
  // Made on first use and kept for the whole run; the tests only need two valid hashes that
  // differ.
  static const std::string hash = hash_password("first");
  return hash;
}
const std::string& hash_b() {
  static const std::string hash = hash_password("second");
  return hash;
}

// Each test has its own temporary folder, and path_ is the users file inside it; no file exists
// there until a test writes one.
class UsersFile : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Must stay below dir_, from which it is computed.
  std::string path_ = users_path(dir_.path()).string();

  // The FileError of reading `text` as the users file.
  common::FileError refusal_of(const std::string& text) {
    // The same file that path_ names, written here relative to the temporary folder.
    dir_.write("config/users", text);
    try {
      read_users(path_);
    } catch (const common::FileError& error) {
      return error;
    }
    // Reached only when the text was accepted; the failure is recorded and an empty error
    // returned, so the caller's other cases still run.
    ADD_FAILURE() << "read: " << text;
    return common::FileError(path_, 0, "");
  }
};

TEST_F(UsersFile, RoundTripKeepsUsersInOrderWithMode0600) {
  // The folder is made first, so that write_users finds it in place.
  std::filesystem::create_directories(dir_.path() / "config");
  Users users;
  users.add({"Ann.Lee", Role::engineer, hash_a()});
  users.add({"op_7", Role::operator_, hash_b()});
  users.add({"t-2", Role::technician, hash_a()});
  write_users(path_, users);

  const std::string text = dir_.read("config/users");
  // The leading line end demands that something stands before the first user; its wording is left
  // open.
  EXPECT_NE(text.find("\nAnn.Lee engineer " + hash_a() + "\nop_7 operator " + hash_b() + "\nt-2 technician " +
                      hash_a() + "\n"),
            std::string::npos)
      << text;
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Users read = read_users(path_);
  ASSERT_EQ(read.all().size(), 3u);
  EXPECT_EQ(read.all()[1].name, "op_7");
  EXPECT_EQ(read.all()[1].role, Role::operator_);
  EXPECT_EQ(read.all()[1].hash, hash_b());
  EXPECT_EQ(read.find("t-2")->role, Role::technician);
  EXPECT_EQ(read.find("t-3"), nullptr);

  // a rewrite over a file another umask made readable is 0600 again, and
  // leaves no temporary file behind
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  write_users(path_, read);
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Counts the entries of the folder: only the users file itself may be there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() / "config"), {}), 1);
}

TEST_F(UsersFile, CommentsBlankLinesAndCrLfAreRead) {
  // One text holds a tab, a run of blanks, a CR LF ending and a last line without any line end.
  dir_.write("config/users",
             "# users\n\n   # indented comment\nann\tengineer   " + hash_a() + "\r\n\nbob operator " + hash_b());
  const Users users = read_users(path_);
  ASSERT_EQ(users.all().size(), 2u);
  // Equality shows that the carriage return did not become part of the hash.
  EXPECT_EQ(users.all()[0].hash, hash_a());
  EXPECT_EQ(users.all()[1].name, "bob");
  // A file of comments alone gives an empty list, not an error; a missing file is an error, as a
  // later test shows.
  EXPECT_TRUE(read_users(dir_.write("config/empty", "# nobody yet\n")).all().empty());
}

TEST_F(UsersFile, RefusesABrokenOrTamperedFileNamingTheLine) {
  const std::string ok = "ann engineer " + hash_a() + "\n";
  std::string weak = hash_a();
  // Seven is the length of "m=65536". The result keeps its form but has too low a memory cost.
  weak.replace(weak.find("m=65536"), 7, "m=8");
  const struct {
    std::string text;
    int line;
    const char* reason;
  } cases[] = {
      {ok + "bob admin " + hash_b() + "\n", 2, "unknown role 'admin'"},
      {ok + "bob Operator " + hash_b() + "\n", 2, "unknown role 'Operator'"},
      {ok + "bob operator 5f4dcc3b5aa765d61d8327deb882cf99\n", 2, "not an Argon2id hash"},
      {ok + "bob operator " + weak + "\n", 2, "not an Argon2id hash"},
      {ok + "bob operator " + hash_b().substr(0, hash_b().size() - 2) + "\n", 2, "not an Argon2id hash"},
      {"# x\n" + ok + "ann operator " + hash_b() + "\n", 3, "user ann is listed twice"},
      {"b@d engineer " + hash_a() + "\n", 1, "malformed user name"},
      {std::string(33, 'a') + " engineer " + hash_a() + "\n", 1, "malformed user name"},
      {"\xc3\xa4nn engineer " + hash_a() + "\n", 1, "malformed user name"},
      {ok + "bob operator\n", 2, "expected NAME ROLE HASH, found 2 fields"},
      {ok + "bob operator " + hash_b() + " extra\n", 2, "found 4 fields"},
      {ok + "bob operator " + hash_b() + std::string(1, '\0') + "\n", 2, "a NUL byte"},
  };
  for (const auto& c : cases) {
    const common::FileError error = refusal_of(c.text);
    EXPECT_EQ(error.line(), c.line) << c.text;
    // Only a part of the reason is compared, so the rest of the wording may change.
    EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.what();
    EXPECT_EQ(error.file(), path_);
  }
}

TEST_F(UsersFile, RefusesAFileOverItsBoundAFifoAndNoFile) {
  EXPECT_THROW(read_users(path_), common::FileError);  // none yet
  // One byte over the bound. As a single comment line the text would otherwise be accepted, so
  // only its size can refuse it.
  const common::FileError big = refusal_of(std::string(kMaxUsersFile + 1, '#'));
  EXPECT_NE(big.reason().find("larger than"), std::string::npos) << big.what();

  // mkfifo fails on a path that exists, and the oversized file still lies there.
  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  try {
    read_users(path_);  // would wait for a writer for ever if it opened the FIFO
    ADD_FAILURE() << "a FIFO was read";
  } catch (const common::FileError& error) {
    EXPECT_EQ(error.file(), path_);
  }
}

TEST(UsersRules, FirstUserIsAnEngineerAndAnEngineerIsAlwaysLeft) {
  Users users;
  // With no users yet, anyone but an engineer is refused, and the list stays empty.
  EXPECT_THROW(users.add({"op", Role::operator_, hash_a()}), UsersError);
  EXPECT_THROW(users.add({"tech", Role::technician, hash_a()}), UsersError);
  users.add({"eng", Role::engineer, hash_a()});
  users.add({"op", Role::operator_, hash_b()});

  EXPECT_THROW(users.remove("eng"), UsersError);
  EXPECT_THROW(users.set_role("eng", Role::technician), UsersError);
  users.add({"eng2", Role::engineer, hash_b()});
  users.set_role("eng", Role::technician);  // another engineer is left
  // The demotion just above made eng2 the only engineer.
  EXPECT_THROW(users.remove("eng2"), UsersError);
  // Promoting op is what lets eng2 go; op is then the last engineer and can't be demoted.
  users.set_role("op", Role::engineer);
  users.remove("eng2");
  EXPECT_THROW(users.set_role("op", Role::operator_), UsersError);
  EXPECT_EQ(users.find("eng")->role, Role::technician);
  ASSERT_EQ(users.all().size(), 2u);

  users.remove("eng");  // not the last engineer
  // The same call as before now fails for another reason: the name is gone.
  EXPECT_THROW(users.remove("eng"), UsersError) << "no such user";
  EXPECT_THROW(users.set_hash("nobody", hash_a()), UsersError);
}

TEST(UsersRules, RefusesDuplicatesBadNamesAndHashes) {
  Users users;
  users.add({"eng", Role::engineer, hash_a()});
  EXPECT_THROW(users.add({"eng", Role::operator_, hash_b()}), UsersError);
  // Empty, with a blank, with a slash, outside ASCII, and with the comment sign.
  for (const char* name : {"", "a b", "a/b", "ä", "x#"})
    EXPECT_THROW(users.add({name, Role::operator_, hash_b()}), UsersError) << name;
  // 32 characters is the longest name; the file cases refuse 33.
  EXPECT_NO_THROW(users.add({std::string(32, 'z'), Role::operator_, hash_b()}));
  EXPECT_THROW(users.add({"plain", Role::operator_, "secret"}), UsersError);
  EXPECT_THROW(users.set_hash("eng", "secret"), UsersError);
  users.set_hash("eng", hash_b());
  EXPECT_EQ(users.find("eng")->hash, hash_b());
  // Only eng and the long name are left: a refused add must leave nothing behind.
  EXPECT_EQ(users.all().size(), 2u);
}

}  // namespace
