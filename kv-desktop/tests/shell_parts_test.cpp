// Parts of the shell that need no window: the context thread, the worker
// pool, the names of documents handed to the system, and when a dying page
// is loaded again.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/dedicated_thread.h"
#include "app/notice_text.h"
#include "app/restart_budget.h"
#include "app/worker_pool.h"
#include "platform/gtk/external_opener.h"

namespace {

TEST(ContextThread, RunsOnItsOwnThreadWithAnEightMebibyteStack) {
  auto result = kv::app::run_on_dedicated_thread(kv::app::kContextStackBytes, [] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return std::make_pair(size, std::this_thread::get_id());
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, 8u * 1024 * 1024);
  EXPECT_NE(result->second, std::this_thread::get_id());
}

TEST(ContextThread, BuildsTheFixedContext) {
  auto built = kv::app::run_on_dedicated_thread(kv::app::kContextStackBytes, kv::app::build_app_context);
  ASSERT_TRUE(built);
  const auto* context = std::get_if<kv::app::AppContext>(&*built);
  ASSERT_NE(context, nullptr) << std::get<kv::app::ContextError>(*built).message;
  EXPECT_EQ(context->window_icon.width, 32);
  EXPECT_EQ(context->window_icon.height, 32);
  EXPECT_EQ(context->window_icon.pixels.size(), 4096u);
  EXPECT_EQ(context->large_icon_png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(context->data_dir.substr(context->data_dir.rfind('/') + 1), "com.korvane.terminal");
}

// Jobs meet in pairs: each waits until a second job has arrived, so a pool
// that ran its jobs one after the other never completes a pair. The wait has
// a ceiling so that such a pool fails the test instead of hanging it.
class PairRendezvous {
 public:
  bool meet() {
    std::unique_lock lock(mutex_);
    if (broken_) return false;
    const unsigned generation = generation_;
    if (++arrived_ == 2) {
      arrived_ = 0;
      ++generation_;
      met_.notify_all();
      return true;
    }
    if (met_.wait_for(lock, std::chrono::seconds(10), [&] { return generation_ != generation; })) return true;
    broken_ = true;  // later jobs fail at once
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  unsigned arrived_ = 0, generation_ = 0;
  bool broken_ = false;
};

TEST(WorkerPool, RunsJobsSideBySideAndFinishesTheQueueOnDestruction) {
  std::atomic<int> done{0}, running{0}, most{0}, unmet{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  PairRendezvous pairs;
  {
    kv::app::WorkerPool pool(2);
    for (int i = 0; i < 20; ++i)
      pool.post([&] {
        int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        if (!pairs.meet()) ++unmet;
        {
          std::lock_guard lock(ids_mutex);
          ids.insert(std::this_thread::get_id());
        }
        --running;
        ++done;
      });
  }  // destruction: every queued job still runs
  EXPECT_EQ(done, 20);
  EXPECT_EQ(unmet, 0) << "two jobs never ran at the same time";
  EXPECT_EQ(most, 2) << "a pool of two ran more jobs at once";
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_GE(kv::app::WorkerPool::default_size(), 2u);
}

TEST(WorkerPool, RunsTheIdleHookOnceABurstIsOver) {
  std::atomic<int> idle{0}, done{0};
  std::mutex gate_mutex;
  std::condition_variable gate_opened;
  bool gate = false;
  {
    kv::app::WorkerPool pool(2, [&] { ++idle; });
    // Every job of the burst is queued before the first can finish.
    for (int i = 0; i < 10; ++i)
      pool.post([&] {
        std::unique_lock lock(gate_mutex);
        gate_opened.wait(lock, [&] { return gate; });
        ++done;
      });
    {
      std::lock_guard lock(gate_mutex);
      gate = true;
    }
    gate_opened.notify_all();
    for (int i = 0; i < 1000 && idle == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done, 10) << "the hook ran before the burst was over";
    EXPECT_EQ(idle, 1);
    pool.post([&] { ++done; });  // a later burst of one
  }
  EXPECT_EQ(done, 11);
  EXPECT_EQ(idle, 2);
}

struct NameCase {
  const char* served_key;
  const char* file_name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.served_key; }

class LocalFileName : public testing::TestWithParam<NameCase> {};

TEST_P(LocalFileName, IsSafe) {
  EXPECT_EQ(kv::gtk::local_file_name(GetParam().served_key), GetParam().file_name);
}

INSTANTIATE_TEST_SUITE_P(Keys, LocalFileName,
                         testing::Values(NameCase{"/legal/privacy-policy.pdf", "privacy-policy.pdf"},
                                         NameCase{"/legal/", "document"},
                                         NameCase{"/.htaccess", "_.htaccess"},
                                         NameCase{"/..", "_.."},
                                         NameCase{"/a\\b\nc.pdf", "a_b_c.pdf"},
                                         NameCase{"/ru/политика.pdf", "политика.pdf"}));

struct BudgetCase {
  const char* name;
  std::vector<int> seconds;        // when the page's process died, from the first
  std::vector<bool> reloaded;      // what the shell did each time
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class RestartBudgetCase : public testing::TestWithParam<BudgetCase> {};

TEST_P(RestartBudgetCase, ReloadsUntilThreeDeathsFallWithinTwoMinutes) {
  kv::app::RestartBudget budget;  // the shell's: 3 within 2 minutes
  const auto start = kv::app::RestartBudget::Clock::time_point{} + std::chrono::hours(1);
  std::vector<bool> reloaded;
  for (int s : GetParam().seconds)
    reloaded.push_back(budget.on_termination(start + std::chrono::seconds(s)) ==
                       kv::app::RestartBudget::Action::reload);
  EXPECT_EQ(reloaded, GetParam().reloaded);
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, RestartBudgetCase,
    testing::Values(BudgetCase{"one", {0}, {true}},
                    BudgetCase{"three at once", {0, 1, 2}, {true, true, false}},
                    BudgetCase{"third just inside", {0, 60, 119}, {true, true, false}},
                    BudgetCase{"third just outside", {0, 60, 120}, {true, true, true}},
                    // The oldest drops out of the window, so the count is of
                    // the last two minutes, not of all time.
                    BudgetCase{"spread out", {0, 100, 200, 300, 400}, {true, true, true, true, true}},
                    BudgetCase{"giving up keeps counting", {0, 10, 20, 30, 200}, {true, true, false, false, true}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n) if (c == ' ') c = '_';
      return n;
    });

TEST(RestartBudget, ForgetStartsAfresh) {
  kv::app::RestartBudget budget;
  auto t = kv::app::RestartBudget::Clock::now();
  budget.on_termination(t);
  budget.on_termination(t);
  budget.forget();  // the user pressed Reload
  EXPECT_EQ(budget.on_termination(t), kv::app::RestartBudget::Action::reload);
  EXPECT_EQ(budget.on_termination(t), kv::app::RestartBudget::Action::reload);
  EXPECT_EQ(budget.on_termination(t), kv::app::RestartBudget::Action::give_up);
}

TEST(NoticeText, FollowsTheFirstSystemLanguageTheTradingRoomSpeaks) {
  struct Case {
    std::vector<const char*> languages;
    const char* picked;
  };
  for (const Case& c : std::vector<Case>{
           {{"pt_BR.UTF-8", "pt_BR", "pt.UTF-8", "pt", "C"}, "pt"},
           {{"de_DE.UTF-8", "de", "fr_FR", "C"}, "fr"},  // German is not one of them
           {{"zh-CN"}, "zh"},
           {{"sr@latin"}, "en"},
           {{"ar_EG@calendar"}, "ar"},
           {{"C"}, "en"},
           {{}, "en"},
       }) {
    const auto& text = kv::app::notice_text(c.languages);
    EXPECT_EQ(text.language, c.picked) << (c.languages.empty() ? "(none)" : c.languages[0]);
    EXPECT_FALSE(text.title.empty());
    EXPECT_FALSE(text.reload.empty());
  }
}

}  // namespace
