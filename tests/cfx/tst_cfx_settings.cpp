// The cfx_ settings as common_conf gives them: off when absent, defaults,
// and every malformed value refused with a line naming it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "cfx/cfx_settings.h"
#include "support/temp_dir.h"

namespace {

using Lines = std::map<std::string, std::string>;

// Puts the lines into a common_conf section as if they had been configured. The section is named
// first so that it is there even when lines is empty, as in read({}).
common::Settings conf(const Lines& lines) {
  common::Settings settings;
  settings["common_conf"];
  for (const auto& [key, value] : lines) settings["common_conf"].set(key, value);
  return settings;
}

// An environment of the test's own.
struct Env {
  std::map<std::string, std::string> values;
  // The returned function keeps a pointer to this Env, and the strings it hands out live in
  // values, so the Env must outlive its use. A temporary passed to read lasts until the full
  // expression with that call ends. A name that is not set gives nullptr, as getenv does.
  std::function<const char*(const char*)> getter() const {
    return [this](const char* name) -> const char* {
      const auto at = values.find(name);
      return at == values.end() ? nullptr : at->second.c_str();
    };
  }
};

// The fixed name line-pc-7 shows up in the default handle, kav.station.line-pc-7. dir is where a
// relative cfx_password_file is looked for, so a test that needs such a file passes its own
// directory.
std::optional<cfx::CfxSettings> read(const Lines& lines, const Env& env = {}, const std::string& dir = "/nonexistent") {
  return cfx::read_cfx_settings(conf(lines), "line-pc-7", dir, env.getter());
}

TEST(CfxSettings, NoBrokerIsNoEndpoint) {
  EXPECT_FALSE(read({}));
  // An empty broker counts as none. 9999 is beyond the heartbeat limit of 300 and would throw if
  // it were read.
  EXPECT_FALSE(read({{"cfx_broker", ""}, {"cfx_heartbeat_s", "9999"}}));  // the rest is not looked at
}

TEST(CfxSettings, DefaultsAndGivenValues) {
  const auto plain = read({{"cfx_broker", "amqp://mes.line:5672"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->broker.tls);
  EXPECT_EQ(plain->broker.host, "mes.line");
  EXPECT_EQ(plain->broker.port, 5672);
  EXPECT_EQ(plain->broker.user, "");
  EXPECT_EQ(plain->address, "/exchange/amq.topic");
  EXPECT_EQ(plain->handle, "kav.station.line-pc-7");
  EXPECT_EQ(plain->heartbeat_s, 60);
  // 1 << 30 bytes is 1024 MB in the unit of cfx_outbox_mb, which is 1 << 20: the 5 given below
  // becomes 5242880 bytes.
  EXPECT_EQ(plain->outbox_max_bytes, std::uintmax_t{1} << 30);
  EXPECT_EQ(plain->password, "");

  // A lone slash after the port is accepted, whereas /queue/x is refused among the malformed
  // values. 300 is the highest heartbeat allowed, since 301 is refused there.
  const auto given = read({{"cfx_broker", "amqps://station7@10.0.0.5:5671/"},
                           {"cfx_address", "/exchange/CFX"},
                           {"cfx_handle", "kav.ft.007"},
                           {"cfx_heartbeat_s", "300"},
                           {"cfx_outbox_mb", "5"}},
                          Env{{{cfx::kPasswordVariable, "s3cret"}}});
  ASSERT_TRUE(given);
  EXPECT_TRUE(given->broker.tls);
  EXPECT_EQ(given->broker.user, "station7");
  EXPECT_EQ(given->broker.host, "10.0.0.5");
  EXPECT_EQ(given->broker.port, 5671);
  EXPECT_EQ(given->address, "/exchange/CFX");
  EXPECT_EQ(given->handle, "kav.ft.007");
  EXPECT_EQ(given->heartbeat_s, 300);
  EXPECT_EQ(given->outbox_max_bytes, std::uintmax_t{5} << 20);
  EXPECT_EQ(given->password, "s3cret");
}

TEST(CfxSettings, MesCheckOffUnlessAskedForWithItsDefaults) {
  EXPECT_FALSE(read({{"cfx_broker", "amqp://h:5672"}})->mes);
  // off: the mes_ values are not looked at
  EXPECT_FALSE(read({{"cfx_broker", "amqp://h:5672"}, {"mes_check", "0"}, {"mes_timeout_s", "0"}})->mes);
  const auto plain = read({{"cfx_broker", "amqp://h:5672"}, {"mes_check", "1"}, {"mes_address", "/queue/mes"}});
  ASSERT_TRUE(plain && plain->mes);
  EXPECT_EQ(plain->mes->address, "/queue/mes");
  EXPECT_EQ(plain->mes->timeout_s, 5);
  EXPECT_FALSE(plain->mes->test_on_timeout);
  // 120 is the top of the timeout range, and "test" switches test_on_timeout on; the "fail"
  // further down spells out the default.
  const auto given = read({{"cfx_broker", "amqp://h:5672"},
                           {"mes_check", "1"},
                           {"mes_address", "/exchange/amq.topic"},
                           {"mes_timeout_s", "120"},
                           {"mes_on_timeout", "test"}});
  ASSERT_TRUE(given && given->mes);
  EXPECT_EQ(given->mes->timeout_s, 120);
  EXPECT_TRUE(given->mes->test_on_timeout);
  EXPECT_FALSE(read({{"cfx_broker", "amqp://h:5672"},
                     {"mes_check", "1"},
                     {"mes_address", "/queue/mes"},
                     {"mes_on_timeout", "fail"}})
                   ->mes->test_on_timeout);
}

TEST(CfxSettings, PasswordFromTheFileBeforeTheEnvironment) {
  testsupport::TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is written before read
  // opens the file. The second line shows that the password ends at the first newline, which is
  // not part of it.
  std::ofstream(dir.path() / "cfx.pw") << "from-file\nnext line is not part of it\n";
  // The URL names a user because a password file without one is refused. Both sources are set, so
  // the result shows which one wins.
  const auto settings = read({{"cfx_broker", "amqp://st@h:5672"}, {"cfx_password_file", "cfx.pw"}},
                             Env{{{cfx::kPasswordVariable, "from-env"}}}, dir.path().string());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->password, "from-file");
  // without a user the login is anonymous: an exported password is not used
  EXPECT_EQ(read({{"cfx_broker", "amqp://h:5672"}}, Env{{{cfx::kPasswordVariable, "x"}}})->password, "");
}

TEST(CfxSettings, MalformedValuesStopWithALineNamingThem) {
  struct Case {
    Lines lines;
    std::string named;  // the start of what() names key and value
  };
  // Ranges are tried from just outside: 0 and 65536 for the port, 0 and 301 for the heartbeat, 0
  // and 121 for the MES timeout. mes_check is judged even without a broker: 1 is refused for want
  // of one, "yes" for its form. The heartbeat, by contrast, is not looked at then.
  const Case cases[] = {
      {{{"cfx_broker", "http://h:5672"}}, "common_conf cfx_broker = http://h:5672: "},
      {{{"cfx_broker", "amqp://h"}}, "common_conf cfx_broker = amqp://h: no port"},
      {{{"cfx_broker", "amqp://:5672"}}, "common_conf cfx_broker = amqp://:5672: no host"},
      {{{"cfx_broker", "amqp://h:0"}}, "common_conf cfx_broker = amqp://h:0: the port"},
      {{{"cfx_broker", "amqp://h:65536"}}, "common_conf cfx_broker = amqp://h:65536: the port"},
      {{{"cfx_broker", "amqp://h:56x"}}, "common_conf cfx_broker = amqp://h:56x: the port"},
      {{{"cfx_broker", "amqp://h:5672/queue/x"}}, "common_conf cfx_broker = amqp://h:5672/queue/x: a path"},
      {{{"cfx_broker", "amqp://@h:5672"}}, "common_conf cfx_broker = amqp://@h:5672: an empty user"},
      {{{"cfx_broker", "amqp://h:5672"}, {"cfx_heartbeat_s", "0"}}, "common_conf cfx_heartbeat_s = 0: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"cfx_heartbeat_s", "301"}}, "common_conf cfx_heartbeat_s = 301: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"cfx_heartbeat_s", "1.5"}}, "common_conf cfx_heartbeat_s = 1.5: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"cfx_outbox_mb", "0"}}, "common_conf cfx_outbox_mb = 0: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"cfx_handle", "kav station"}}, "common_conf cfx_handle = kav station: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"cfx_address", "/exchange/a b"}},
       "common_conf cfx_address = /exchange/a b: "},
      {{{"cfx_broker", "amqp://u@h:5672"}, {"cfx_password_file", "missing.pw"}},
       "common_conf cfx_password_file = missing.pw: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"cfx_password_file", "/etc/hostname"}},
       "common_conf cfx_password_file = /etc/hostname: a password file but no user"},
      {{{"mes_check", "1"}, {"mes_address", "/queue/mes"}}, "common_conf mes_check = 1: the check-in goes through"},
      {{{"mes_check", "yes"}}, "common_conf mes_check = yes: not 0 or 1"},
      {{{"cfx_broker", "amqp://h:5672"}, {"mes_check", "2"}}, "common_conf mes_check = 2: not 0 or 1"},
      {{{"cfx_broker", "amqp://h:5672"}, {"mes_check", "1"}}, "common_conf mes_address is missing: mes_check = 1"},
      {{{"cfx_broker", "amqp://h:5672"}, {"mes_check", "1"}, {"mes_address", "/queue/a b"}},
       "common_conf mes_address = /queue/a b: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"mes_check", "1"}, {"mes_address", "/queue/mes"}, {"mes_timeout_s", "0"}},
       "common_conf mes_timeout_s = 0: not a whole number from 1 to 120"},
      {{{"cfx_broker", "amqp://h:5672"}, {"mes_check", "1"}, {"mes_address", "/queue/mes"}, {"mes_timeout_s", "121"}},
       "common_conf mes_timeout_s = 121: "},
      {{{"cfx_broker", "amqp://h:5672"}, {"mes_check", "1"}, {"mes_address", "/queue/mes"}, {"mes_on_timeout", "Pass"}},
       "common_conf mes_on_timeout = Pass: not fail or test"},
  };
  for (const Case& c : cases) {
    try {
      // The result is dropped because the call should throw. Getting past it is recorded and the
      // loop goes on to the next case; an exception of another type is not caught here and ends
      // the test.
      read(c.lines);
      ADD_FAILURE() << "accepted: " << c.named;
    } catch (const cfx::CfxSettingError& error) {
      const std::string what = error.what();
      EXPECT_EQ(what.rfind(c.named, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// A password never reaches a line the station shows or logs.
TEST(CfxSettings, APasswordInTheUrlIsRefusedWithoutShowingIt) {
  try {
    read({{"cfx_broker", "amqp://u:hunter2@h:5672"}});
    FAIL() << "accepted";
  } catch (const cfx::CfxSettingError& error) {
    const std::string what = error.what();
    // The other messages repeat the value after its key, which here would show the password. So
    // the reason is looked for anywhere in the text, and the password must be absent from it.
    EXPECT_NE(what.find("a password in the URL"), std::string::npos) << what;
    EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
  }
}

}  // namespace
