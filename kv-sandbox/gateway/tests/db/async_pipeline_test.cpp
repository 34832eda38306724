// The non-blocking pipelines against a real PostgreSQL: the fixture sandbox's
// database (CTest sets KV_TEST_SANDBOX_STATE), or KV_TEST_PG_CONNINFO.
// Without either the tests are skipped.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "db/async_pipeline.hpp"
#include "kv/config.hpp"
#include "../../../common/tests/test_database.hpp"

namespace pg = kv::pg;
using kv::gateway::db::AsyncPipelines;
using kv::gateway::db::PipelineResults;

namespace {

class AsyncPipelinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = kv::test::find_test_database("kv_gateway_db_tests");
    ASSERT_NE(db.state, kv::test::TestDatabase::State::broken) << db.problem;
    if (db.state == kv::test::TestDatabase::State::not_configured)
      GTEST_SKIP() << "no database: set KV_TEST_PG_CONNINFO or run through ctest";
    info = db.conninfo;
  }

  // Runs the batch on `pipes` and the I/O context until its answer is in.
  std::optional<PipelineResults> run(AsyncPipelines& pipes, std::vector<pg::Statement> batch,
                                     std::shared_ptr<kv::http::Disconnect> disconnect = nullptr) {
    std::optional<PipelineResults> out;
    if (!pipes.run(std::move(batch), [&](PipelineResults r) { out = std::move(r); }, disconnect)) return std::nullopt;
    io.restart();
    while (!out && io.run_one_for(std::chrono::seconds(10)) > 0) {
    }
    EXPECT_TRUE(out) << "no answer within 10 s";
    return out;
  }

  std::string info;
  boost::asio::io_context io;
};

TEST_F(AsyncPipelinesTest, AnswersEachStatementInOrderAndReusesTheConnection) {
  AsyncPipelines pipes(io, info, 1);
  for (int round = 0; round < 3; ++round) {  // one connection: each round needs it back idle
    auto r = run(pipes, {{"BEGIN", {}},
                         {"SELECT set_config('kv.round', $1, true)", {std::to_string(round)}},
                         {"SELECT current_setting('kv.round') || '-' || $1::text", {"x"}},
                         {"COMMIT", {}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 4u);
    for (const auto& each : *r) ASSERT_TRUE(each) << each.error().message;
    EXPECT_EQ((*r)[2]->text(0, 0), std::to_string(round) + "-x");
  }
}

// A failure part-way: that statement reports its error, the skipped ones the
// same error, and the aborted transaction is rolled back before the
// connection is lent again (the next batch on it starts a fresh one).
TEST_F(AsyncPipelinesTest, AFailedBatchIsRolledBackAndTheConnectionStaysUsable) {
  AsyncPipelines pipes(io, info, 1);
  auto r = run(pipes, {{"BEGIN", {}},
                       {"SELECT pg_backend_pid()", {}},
                       {"SELECT $1::int", {"not a number"}},
                       {"SELECT 1", {}},
                       {"COMMIT", {}}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 5u);
  ASSERT_TRUE((*r)[1]);
  for (std::size_t i : {2, 3, 4}) {
    ASSERT_FALSE((*r)[i]) << i;
    EXPECT_EQ((*r)[i].error().sqlstate, "22P02") << i;
  }
  // The same backend, idle again: not a fresh connection replacing a spoilt one.
  auto next = run(pipes, {{"BEGIN", {}}, {"SELECT pg_backend_pid()", {}}, {"COMMIT", {}}});
  ASSERT_TRUE(next);
  for (const auto& each : *next) ASSERT_TRUE(each) << each.error().message;
  EXPECT_EQ((*next)[1]->text(0, 0), (*r)[1]->text(0, 0));
}

// Statements are prepared on the connection the first time they come. One
// whose preparation failed, or was skipped after an earlier failure, must be
// prepared again when it comes back, not run under a name the server never
// took (26000).
TEST_F(AsyncPipelinesTest, StatementsNotPreparedAfterAFailureArePreparedNextTime) {
  AsyncPipelines pipes(io, info, 1);
  const pg::Statement bad_value{"SELECT $1::int", {"x"}};
  const pg::Statement later{"SELECT 'later'::text", {}};
  const pg::Statement unknown{"SELECT no_such_column FROM pg_class", {}};
  struct Round {
    std::vector<pg::Statement> batch;
    std::vector<std::string> sqlstates;  // "" for a result
  };
  const std::vector<Round> rounds{
      {{{"BEGIN", {}}, bad_value, later, {"COMMIT", {}}}, {"", "22P02", "22P02", "22P02"}},
      {{{"BEGIN", {}}, later, {"COMMIT", {}}}, {"", "", ""}},
      {{unknown}, {"42703"}},
      {{unknown}, {"42703"}},
      {{later, {"SELECT $1::int", {"7"}}}, {"", ""}},
  };
  for (std::size_t n = 0; n < rounds.size(); ++n) {
    auto r = run(pipes, rounds[n].batch);
    ASSERT_TRUE(r) << "round " << n;
    ASSERT_EQ(r->size(), rounds[n].sqlstates.size()) << "round " << n;
    for (std::size_t i = 0; i < r->size(); ++i)
      EXPECT_EQ((*r)[i] ? "" : (*r)[i].error().sqlstate, rounds[n].sqlstates[i]) << "round " << n << " statement " << i;
  }
}

TEST_F(AsyncPipelinesTest, RefusesWhatItCannotTakeWithoutCallingBack) {
  AsyncPipelines pipes(io, info, 1);
  bool called = false;
  auto mark = [&](PipelineResults) { called = true; };
  // A NUL would cut the value short in libpq.
  EXPECT_FALSE(pipes.run({{"SELECT $1::text", {std::string("a\0b", 3)}}}, mark, nullptr));
  EXPECT_FALSE(pipes.run({}, mark, nullptr));
  // Its one connection busy: the caller must go another way.
  ASSERT_TRUE(pipes.run({{"SELECT pg_sleep(0.2)", {}}}, mark, nullptr));
  EXPECT_FALSE(pipes.run({{"SELECT 1", {}}}, [](PipelineResults) { FAIL() << "must not be called"; }, nullptr));
  io.restart();
  while (!called && io.run_one_for(std::chrono::seconds(10)) > 0) {
  }
  EXPECT_TRUE(called);
}

TEST_F(AsyncPipelinesTest, AClientThatLeavesCancelsItsStatement) {
  AsyncPipelines pipes(io, info, 1);
  auto gone = std::make_shared<kv::http::Disconnect>();
  boost::asio::steady_timer later(io, std::chrono::milliseconds(200));
  later.async_wait([gone](boost::system::error_code) { gone->fire(); });
  auto r = run(pipes, {{"SELECT pg_sleep(30)", {}}}, gone);
  ASSERT_TRUE(r);
  ASSERT_FALSE((*r)[0]);
  EXPECT_EQ((*r)[0].error().sqlstate, "57014");  // query_canceled
}

}  // namespace
