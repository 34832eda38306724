// Against a real PostgreSQL: the fixture sandbox's database (CTest sets
// KV_TEST_SANDBOX_STATE to the KEY=value file of start-sandbox.sh), or any
// server named by KV_TEST_PG_CONNINFO. Without either the tests are skipped; a
// state file named but unusable fails them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "kv/config.hpp"
#include "test_database.hpp"
#include "kv/pg/connection.hpp"
#include "kv/pg/health.hpp"
#include "kv/pg/listener.hpp"
#include "kv/pg/pool.hpp"

namespace pg = kv::pg;

namespace {

class Pg : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = kv::test::find_test_database("kv_common_tests");
    ASSERT_NE(db.state, kv::test::TestDatabase::State::broken) << db.problem;
    if (db.state == kv::test::TestDatabase::State::not_configured)
      GTEST_SKIP() << "no database: set KV_TEST_PG_CONNINFO or run through ctest";
    info = db.conninfo;
    auto c = pg::Connection::connect(info);
    ASSERT_TRUE(c) << c.error().to_string();
    admin.emplace(std::move(*c));
    schema = "kv_common_test_" + std::to_string(::getpid());
    ASSERT_TRUE(admin->run("drop schema if exists " + schema + " cascade; create schema " + schema));
    ASSERT_TRUE(admin->run("create table " + schema + ".t (k int primary key, v text not null check (v <> 'bad'))"));
  }
  void TearDown() override {
    if (admin) (void)admin->run("drop schema if exists " + schema + " cascade");
  }
  std::string t() const { return schema + ".t"; }

  std::string info;
  std::string schema;
  std::optional<pg::Connection> admin;
};

TEST_F(Pg, TypedAccessorsReadEveryKindOfColumn) {
  auto r = admin->exec(
      "select $1::int as i, $2::text as s, null::text as n, $3::bool as b, $4::float8 as f, "
      "$5::jsonb as j, 9007199254740993::bigint as big, 12.50::numeric as num",
      42, "héllo", true, 1.5, nlohmann::json{{"a", 1}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->get<int>(0, "i"), 42);
  EXPECT_EQ(r->get<std::string>(0, "s"), "héllo");
  EXPECT_EQ(r->get<std::optional<std::string>>(0, "n"), std::nullopt);
  EXPECT_TRUE(r->get<bool>(0, "b"));
  EXPECT_DOUBLE_EQ(r->get<double>(0, "f"), 1.5);
  EXPECT_EQ(r->get<nlohmann::json>(0, "j"), (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(r->get<std::int64_t>(0, "big"), 9007199254740993LL);
  EXPECT_DOUBLE_EQ(r->get<double>(0, "num"), 12.5);
  EXPECT_THROW(r->get<std::string>(0, "n"), pg::ConversionError);  // NULL into a non-optional
  EXPECT_THROW(r->get<int>(0, "s"), pg::ConversionError);
  EXPECT_THROW(r->get<std::int8_t>(0, "big"), pg::ConversionError);
  EXPECT_THROW(r->get<int>(0, "missing"), pg::ConversionError);
}

TEST_F(Pg, ParametersNeverBecomeSql) {
  const std::string hostile = "x'); drop table " + t() + "; --";
  ASSERT_TRUE(admin->exec("insert into " + t() + " values ($1, $2)", 1, hostile));
  auto r = admin->exec("select v from " + t() + " where k = $1", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get<std::string>(0, 0), hostile);
  // A NUL would silently cut the value in libpq: refused instead.
  auto nul = admin->exec("insert into " + t() + " values ($1, $2)", 2, std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().sqlstate, "22021");
  EXPECT_EQ(admin->exec("select count(*) from " + t())->get<int>(0, 0), 1);
}

TEST_F(Pg, ErrorsCarrySqlstateMessageDetailAndHint) {
  ASSERT_TRUE(admin->exec("insert into " + t() + " values (1, 'a')"));
  struct Case {
    std::string sql;
    std::string sqlstate;
    std::string detail_part;
  };
  for (const Case& c : {Case{"insert into " + t() + " values (1, 'b')", "23505", "Key (k)=(1) already exists"},
                        Case{"insert into " + t() + " values (2, 'bad')", "23514", "Failing row contains"},
                        Case{"insert into " + t() + " values (3, null)", "23502", ""},
                        Case{"select * from " + schema + ".nope", "42P01", ""},
                        Case{"select 1/0", "22012", ""}}) {
    auto r = admin->exec(c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().sqlstate, c.sqlstate) << c.sql;
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_NE(r.error().detail.find(c.detail_part), std::string::npos) << r.error().detail;
  }
  auto raised = admin->run(
      "do $$ begin raise exception 'custom failure' using errcode = 'P0001', detail = 'the detail', "
      "hint = 'the hint'; end $$");
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().sqlstate, "P0001");
  EXPECT_EQ(raised.error().message, "custom failure");
  EXPECT_EQ(raised.error().detail, "the detail");
  EXPECT_EQ(raised.error().hint, "the hint");
}

TEST_F(Pg, TransactionsCommitOnSuccessAndRollBackOnFailure) {
  pg::Pool pool(info, 2);
  using R = kv::Expected<int, pg::Error>;
  auto ok = pool.transaction([&](pg::Connection& c) -> R {
    if (auto r = c.exec("insert into " + t() + " values (1, 'a')"); !r) return kv::unexpected(r.error());
    return 1;
  });
  ASSERT_TRUE(ok);
  auto failed = pool.transaction([&](pg::Connection& c) -> R {
    if (auto r = c.exec("insert into " + t() + " values (2, 'b')"); !r) return kv::unexpected(r.error());
    if (auto r = c.exec("insert into " + t() + " values (1, 'dup')"); !r) return kv::unexpected(r.error());
    return 2;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sqlstate, "23505");
  EXPECT_THROW(pool.transaction([&](pg::Connection& c) -> R {
    (void)c.exec("insert into " + t() + " values (3, 'c')");
    throw std::runtime_error("handler bug");
  }),
               std::runtime_error);
  auto keys = admin->exec("select string_agg(k::text, ',' order by k) from " + t());
  EXPECT_EQ(keys->get<std::string>(0, 0), "1");  // 2 and 3 were rolled back
}

TEST_F(Pg, PipelineAnswersEveryStatementAndLeavesNoBrokenTransaction) {
  auto setting = [&](std::string name) -> pg::Statement {
    return {"select set_config($1, $2, true)", {std::move(name), std::string("alice")}};
  };
  auto ok = admin->pipeline({{"begin", {}}, setting("kv.who"),
                             {"insert into " + t() + " values ($1, $2) returning v", {"1", "a"}}});
  ASSERT_EQ(ok.size(), 3u);
  for (auto& r : ok) ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(ok[2]->get<std::string>(0, 0), "a");
  EXPECT_TRUE(admin->in_transaction());  // the batch opened it; the caller commits
  EXPECT_EQ(admin->exec("select current_setting('kv.who')")->get<std::string>(0, 0), "alice");
  ASSERT_TRUE(admin->run("commit"));

  // A failure mid-way: the statements before it answer, the ones after it
  // carry the same error, and the transaction it broke is gone.
  auto failed = admin->pipeline({{"begin", {}},
                                 {"insert into " + t() + " values ($1, $2)", {"1", "dup"}},
                                 {"insert into " + t() + " values ($1, $2)", {"2", "b"}}});
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_TRUE(failed[0]);
  ASSERT_FALSE(failed[1]);
  EXPECT_EQ(failed[1].error().sqlstate, "23505");
  EXPECT_NE(failed[1].error().detail.find("Key (k)=(1)"), std::string::npos);
  ASSERT_FALSE(failed[2]);
  EXPECT_EQ(failed[2].error().sqlstate, "23505");
  EXPECT_FALSE(admin->in_transaction());
  EXPECT_TRUE(admin->healthy());
  EXPECT_EQ(admin->exec("select count(*) from " + t())->get<int>(0, 0), 1);

  // A NUL refuses the whole batch before anything reaches the server.
  auto nul = admin->pipeline({{"insert into " + t() + " values ($1, $2)", {"3", "c"}},
                              {"insert into " + t() + " values ($1, $2)", {"4", std::string("a\0b", 3)}}});
  ASSERT_EQ(nul.size(), 2u);
  for (auto& r : nul) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sqlstate, "22021");
  }
  EXPECT_EQ(admin->exec("select count(*) from " + t())->get<int>(0, 0), 1);
  EXPECT_TRUE(admin->pipeline({}).empty());
}

TEST_F(Pg, PoolRecyclesOnlyCleanConnections) {
  pg::Pool pool(info, 1, std::chrono::milliseconds(200));
  int first_pid = 0;
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    first_pid = (*lease)->exec("select pg_backend_pid()")->get<int>(0, 0);
    // Busy: a second borrower times out with 53300 instead of waiting forever.
    auto second = pool.acquire();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().sqlstate, "53300");
  }
  EXPECT_EQ(pool.exec("select pg_backend_pid()")->get<int>(0, 0), first_pid);  // reused

  {
    auto lease = pool.acquire();
    ASSERT_TRUE((*lease)->run("begin"));  // handed back inside a transaction
  }
  {
  auto after_tx = pool.acquire();
  ASSERT_TRUE(after_tx);
  EXPECT_FALSE((*after_tx)->in_transaction());
  int pid = (*after_tx)->exec("select pg_backend_pid()")->get<int>(0, 0);
  EXPECT_NE(pid, first_pid);

  // The server drops the connection: the failure is a value, and the pool
  // opens a fresh one for the next borrower.
  // With a timeout the call returns once the backend is gone, not when it was signalled.
  auto terminated = admin->exec("select pg_terminate_backend($1, 20000)", pid);
  ASSERT_TRUE(terminated) << terminated.error().to_string();
  ASSERT_TRUE(terminated->get<bool>(0, 0));
  auto broken = (*after_tx)->exec("select 1");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().sqlstate.empty());
  }  // the broken lease goes back
  auto fresh = pool.exec("select 1");
  ASSERT_TRUE(fresh) << fresh.error().to_string();
}

// The server closes connections when it restarts, shuts down or terminates a
// backend. An idle one is replaced before anyone borrows it; one closed under
// a statement fails that statement as a connection error (never a success),
// its transaction is gone, and the pool's slot works again at once.
TEST_F(Pg, PoolReplacesConnectionsTheServerClosed) {
  pg::Pool pool(info, 1, std::chrono::milliseconds(2000));
  auto pid_of = [&] { return pool.exec("select pg_backend_pid()")->get<int>(0, 0); };
  auto terminate = [&](int pid) {
    // With a timeout the call returns once the backend is gone.
    auto r = admin->exec("select pg_terminate_backend($1, 20000)", pid);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->get<bool>(0, 0));
  };

  // Closed while idle in the pool: the next borrower never sees it.
  const int idle_pid = pid_of();
  terminate(idle_pid);
  auto after_idle = pool.exec("select pg_backend_pid()");
  ASSERT_TRUE(after_idle) << after_idle.error().to_string();
  EXPECT_NE(after_idle->get<int>(0, 0), idle_pid);

  // Closed in the middle of a transaction's statement.
  std::atomic<int> busy_pid{0};
  std::optional<kv::Expected<int, pg::Error>> outcome;
  std::thread writer([&] {
    outcome = pool.transaction([&](pg::Connection& c) -> kv::Expected<int, pg::Error> {
      if (auto r = c.exec("insert into " + t() + " (k, v) values (1, 'half-written')"); !r) return kv::unexpected(r.error());
      busy_pid = c.exec("select pg_backend_pid()")->get<int>(0, 0);
      if (auto r = c.exec("select pg_sleep(30)"); !r) return kv::unexpected(r.error());
      return 1;
    });
  });
  for (int i = 0; i < 500 && busy_pid == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(busy_pid.load(), 0);
  // Wait for the sleep itself, so the statement (not the insert) is the one cut.
  for (int i = 0; i < 500; ++i) {
    auto r = admin->exec("select 1 from pg_stat_activity where pid = $1 and query like '%pg_sleep%' and state = 'active'",
                         busy_pid.load());
    if (r && r->rows() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  terminate(busy_pid);
  writer.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome) << "a transaction cut mid-way reported success";
  EXPECT_TRUE(outcome->error().is_connection_error()) << outcome->error().to_string();
  EXPECT_EQ(admin->exec("select count(*) from " + t())->get<int>(0, 0), 0);
  auto after_cut = pool.exec("select 1");
  ASSERT_TRUE(after_cut) << after_cut.error().to_string();
}

TEST_F(Pg, HealthCheckTellsWhetherTheDatabaseAnswers) {
  pg::HealthCheck health(info, std::chrono::milliseconds(50));
  EXPECT_TRUE(health.check_now());
  auto up = health.response();
  EXPECT_EQ(up.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(up.body), nlohmann::json({{"status", "ok"}, {"database", "ok"}}));

  // Its own connection closed (as by a database restart): the next check
  // opens another and the database still counts as reachable.
  ASSERT_TRUE(admin->exec("select pg_terminate_backend(pid, 20000) from pg_stat_activity "
                          "where application_name = 'kv_common_tests' and pid <> pg_backend_pid()"));
  EXPECT_TRUE(health.check_now());

  pg::HealthCheck nowhere(kv::pg_conninfo("127.0.0.1", 1, "korvane", "nobody", "x"));
  nowhere.start();  // the first check runs before start returns
  EXPECT_FALSE(nowhere.reachable());
  auto down = nowhere.response();
  EXPECT_EQ(down.status, 503u);
  EXPECT_EQ(down.headers.get("Retry-After").value_or(""), "1");
  EXPECT_EQ(nlohmann::json::parse(down.body).value("database", ""), "unreachable");
}

TEST_F(Pg, ConnectionFailuresAreValues) {
  auto bad = pg::Connection::connect(kv::pg_conninfo("127.0.0.1", 1, "korvane", "nobody", "x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlstate.substr(0, 2), "08");
  pg::Pool pool(kv::pg_conninfo("127.0.0.1", 1, "korvane", "nobody", "x"), 2);
  auto r = pool.exec("select 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_connection_error());
}

TEST_F(Pg, ListenerDeliversNotificationsAndReconnects) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<pg::Notification> got;
  int connects = 0;
  pg::Listener listener(
      info, {"kv test channel"},
      [&](const pg::Notification& n) {
        std::lock_guard lock(m);
        got.push_back(n);
        cv.notify_all();
      },
      [&] {
        std::lock_guard lock(m);
        ++connects;
        cv.notify_all();
      });
  listener.start();
  auto wait_for = [&](auto pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  };
  ASSERT_TRUE(wait_for([&] { return connects == 1; }));
  ASSERT_TRUE(admin->exec("select pg_notify($1, $2)", "kv test channel", "{\"id\":1}"));
  ASSERT_TRUE(wait_for([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0].channel, "kv test channel");
  EXPECT_EQ(got[0].payload, "{\"id\":1}");

  // Kill the listener's backend: it comes back and hears later notifications.
  ASSERT_TRUE(admin->exec(
      "select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'kv_common_tests' "
      "and query like 'LISTEN%'"));
  ASSERT_TRUE(wait_for([&] { return connects == 2; }));
  ASSERT_TRUE(admin->exec("select pg_notify($1, $2)", "kv test channel", "after"));
  ASSERT_TRUE(wait_for([&] { return got.size() == 2; }));
  EXPECT_EQ(got[1].payload, "after");
  listener.stop();
}

}  // namespace
