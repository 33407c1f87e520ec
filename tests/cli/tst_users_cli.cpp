// kav-cli users through the program: the users file it writes and the
// password it reads from a pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/audit_log.h"
#include "access/password_hash.h"
#include "access/users_file.h"
#include "results/file_digest.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using namespace access_control;

// Runs the users command on a directory of its own. The framework makes a new fixture object for
// each test, so each one starts without a users file or audit trail.
class CliUsers : public ::testing::Test {
 protected:
  // Puts the command name in front and --dir behind, so callers write only the action and its
  // arguments. Leaving out the input suits actions that read no password; an empty string is
  // different, an input that ends at once, which add must refuse.
  testsupport::ProcessResult users(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), "users");
    args.insert(args.end(), {"--dir", dir_.path().string()});
    testsupport::RunLimits limits;
    limits.time = std::chrono::seconds(60);
    return testsupport::run_process(KAV_CLI_PATH, args, limits, input);
  }
  // Parses the file anew at each call. The result is a snapshot, so a test must call it again
  // after a command that changes the file.
  Users on_disk() const { return read_users(users_path(dir_.path()).string()); }

  testsupport::TempDir dir_;
};

// The steps build on each other: ann comes first because the first user must be an engineer, and
// the audit trail at the end is compared entry by entry with the commands in the order they ran.
TEST_F(CliUsers, AddListPasswdRemove) {
  // The three passwords arrive with LF, with no line end and with CR LF, and each must be stored
  // without its line end.
  const auto first = users({"add", "ann", "--role", "engineer"}, "ann-pw\n");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "added ann (engineer)\n");
  ASSERT_EQ(users({"add", "bob.smith", "--role", "operator"}, "bob-pw").exit_code, 0);  // no line end
  ASSERT_EQ(users({"add", "t1", "--role", "technician"}, "t1-pw\r\n").exit_code, 0);

  // The word struct is needed, since the function stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(::stat(users_path(dir_.path()).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may read and write,
  // and no one else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Users read = on_disk();
  // Fatal, because the results of find are dereferenced below without a check.
  ASSERT_EQ(read.all().size(), 3u);
  // An Argon2 hash depends on its salt as well as the password, so the check goes through
  // verify_password and not through a comparison of hash strings.
  EXPECT_TRUE(verify_password(read.find("ann")->hash, "ann-pw"));
  EXPECT_TRUE(verify_password(read.find("bob.smith")->hash, "bob-pw"));
  EXPECT_TRUE(verify_password(read.find("t1")->hash, "t1-pw")) << "the CR of a CR LF is no part of the password";

  const auto list = users({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Names are padded so that the roles line up: 3 + 8, 9 + 2 and 2 + 9 characters all make 11.
  EXPECT_EQ(list.out, "ann        engineer\nbob.smith  operator\nt1         technician\n");
  EXPECT_EQ(list.out.find("argon2"), std::string::npos);

  const auto passwd = users({"passwd", "bob.smith"}, "new-pw\n");
  EXPECT_EQ(passwd.exit_code, 0) << passwd.err;
  // The earlier snapshot still holds bob.smith's old hash.
  read = on_disk();
  EXPECT_TRUE(verify_password(read.find("bob.smith")->hash, "new-pw"));
  // Without this check, a passwd that left the old password valid beside the new one would go
  // unnoticed.
  EXPECT_FALSE(verify_password(read.find("bob.smith")->hash, "bob-pw"));
  EXPECT_TRUE(verify_password(read.find("ann")->hash, "ann-pw")) << "the others keep theirs";

  const auto removed = users({"remove", "t1"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(users({"list"}).out, "ann        engineer\nbob.smith  operator\n");

  // each change is in the station's audit trail, by whoever ran the command
  const auto trail = read_audit_logs((dir_.path() / "audit").string());
  // Three adds, one passwd and one remove make five; the two list runs leave no entry. Fatal,
  // since the loop below uses the trail's length to index the five expected entries.
  ASSERT_EQ(trail.size(), 5u);
  const struct {
    AuditAction action;
    const char* object;
    // Holds the setting's name, its old value and its new one. An added user has no old role and a
    // removed one no new role, while a password change records only the word "changed", never the
    // password or its hash.
    SettingChange change;
  } expected[] = {
      {AuditAction::user_added, "ann", {"role", std::nullopt, "engineer"}},
      {AuditAction::user_added, "bob.smith", {"role", std::nullopt, "operator"}},
      {AuditAction::user_added, "t1", {"role", std::nullopt, "technician"}},
      {AuditAction::user_changed, "bob.smith", {"password", std::nullopt, "changed"}},
      {AuditAction::user_removed, "t1", {"role", "technician", std::nullopt}},
  };
  for (std::size_t i = 0; i < trail.size(); ++i) {
    EXPECT_EQ(trail[i].action, expected[i].action) << i;
    EXPECT_EQ(trail[i].object, expected[i].object) << i;
    // Compared as a whole list, so an entry with a second change in it fails too.
    EXPECT_EQ(trail[i].changes, std::vector<SettingChange>{expected[i].change}) << i;
    EXPECT_EQ(trail[i].user.rfind("shell ", 0), 0u) << trail[i].user;
    EXPECT_EQ(trail[i].sha256_before.has_value(), i > 0) << i;  // no file before the first
    EXPECT_TRUE(trail[i].sha256_after.has_value()) << i;
  }
  // The last change was the removal of t1, and listing the users does not alter the file, so the
  // digest in that entry must match the file as it is now.
  EXPECT_EQ(trail[4].sha256_after, results::file_sha256(users_path(dir_.path()).string()));
}

// First a refusal with no users file present, then a series of them against a file that holds ann
// alone.
TEST_F(CliUsers, RefusesWhatTheRulesForbidAndChangesNothing) {
  const auto not_engineer = users({"add", "bob", "--role", "operator"}, "pw\n");
  EXPECT_EQ(not_engineer.exit_code, 1);
  EXPECT_NE(not_engineer.err.find("the first user must be an engineer"), std::string::npos) << not_engineer.err;
  // A refused first add must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(users_path(dir_.path())));

  // As the only user, ann is also the last engineer, and bob does not exist; several rows below
  // depend on this.
  ASSERT_EQ(users({"add", "ann", "--role", "engineer"}, "pw\n").exit_code, 0);
  const std::string before = dir_.read("config/users");
  // Status 2 stands for a command line that is wrong in itself, status 1 for a valid one refused
  // because of the users on file or the password read.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"add", "bob", "--role", "admin"}, "pw\n", 2, "unknown role 'admin'"},
      {{"add", "bob"}, "pw\n", 2, "--role is required"},
      {{"add", "b@d", "--role", "operator"}, "pw\n", 2, "is no user name"},
      {{"list", "--role", "operator"}, std::nullopt, 2, "--role is for users add"},
      {{"rename", "ann"}, std::nullopt, 2, "unknown action 'rename'"},
      {{"remove"}, std::nullopt, 2, "NAME is missing"},
      {{"add", "ann", "--role", "operator"}, "pw\n", 1, "user ann exists already"},
      {{"add", "bob", "--role", "operator"}, "", 1, "no password on standard input"},
      {{"add", "bob", "--role", "operator"}, "\n", 1, "an empty password is refused"},
      {{"remove", "ann"}, std::nullopt, 1, "ann is the last engineer"},
      {{"remove", "bob"}, std::nullopt, 1, "no user bob"},
      {{"passwd", "bob"}, "pw\n", 1, "no user bob"},
  };
  for (const auto& c : cases) {
    const auto result = users(c.args, c.input);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // Compared once after all the rows, so the full text must have survived each refusal, not just
  // the list of names.
  EXPECT_EQ(dir_.read("config/users"), before);
}

// Covers a file that is absent and one that cannot be parsed; the messages must give the full path
// in both cases.
TEST_F(CliUsers, MissingOrTamperedFileIsNamed) {
  const std::string file = users_path(dir_.path()).string();
  for (const char* action : {"remove", "passwd"}) {
    const auto result = users({action, "ann"}, "pw\n");
    EXPECT_EQ(result.exit_code, 1) << action;
    EXPECT_NE(result.err.find(file), std::string::npos) << result.err;
  }
  const auto list = users({"list"});
  EXPECT_EQ(list.exit_code, 1);
  // The message for a missing file also names the command that creates it.
  EXPECT_NE(list.err.find(file + ": no users file yet (kav-cli users add NAME --role engineer makes it)"),
            std::string::npos)
      << list.err;

  // The entry has the outward form of an Argon2id hash but must still be refused, and the ":1:" in
  // the message gives the line it stands on.
  dir_.write("config/users", "ann engineer $argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\n");
  const auto tampered = users({"list"});
  EXPECT_EQ(tampered.exit_code, 1);
  EXPECT_NE(tampered.err.find(file + ":1: the password hash is not an Argon2id hash"), std::string::npos)
      << tampered.err;
  // An unreadable file must not be treated as a missing one, or add would start a new file and
  // lose the users in it. Bob is added as an engineer so that the rule for the first user cannot
  // be the cause of the refusal.
  EXPECT_EQ(users({"add", "bob", "--role", "engineer"}, "pw\n").exit_code, 1) << "not written over";
}

}  // namespace
