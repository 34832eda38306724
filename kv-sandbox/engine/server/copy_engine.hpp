#pragma once
// Copy trading in the running engine: the relationships, the mirroring of each
// provider action onto every follower in the same engine cycle, the drawdown breaker,
// provider disconnect deadlines, performance fees once per period, and the daily
// assets-under-management figures.
//
// Mirroring runs as the engine's ChangeObserver, under the trading lock, right after
// the provider's change is stored and applied. Each follower's mirror is its own
// transaction together with a row in kv_engine.copy_mirrors keyed by (relationship,
// provider action): an action is mirrored at most once, even across restarts.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "copy_rules.hpp"
#include "engine.hpp"

namespace kv::engine {

// A refusal for the caller: HTTP status and the code of the copy family.
struct CopyError {
  unsigned status = 400;
  std::string code;
};

struct CopyParameters {
  double allocation_pct = 0.25;
  bool copy_existing = false;
  double risk_multiplier = 1;
  std::optional<double> max_drawdown_pct;
  bool copy_sl_tp = true;
  bool fixed_sizing = false;
  double fixed_lots = 0;
};

struct ProviderSettings {
  std::optional<std::string> visibility, title, description;
  std::optional<double> fee_rate, min_equity;
  std::optional<int64_t> max_followers;
  std::optional<bool> enable;  // present only when it changes
};

class CopyEngine : public ChangeObserver {
 public:
  static constexpr double kBrokerShare = 0.2;              // of every performance fee
  static constexpr int64_t kDisconnectGraceMs = 72 * 3600 * 1000LL;

  CopyEngine(Engine& engine, pg::Pool& db);
  Expected<void, std::string> load();
  pg::Pool& db() { return db_; }

  // Stream pushes: to one user's sessions, and to everyone.
  std::function<void(const std::string& user, const nlohmann::json& message)> to_user;
  std::function<void(const nlohmann::json& message)> to_everyone;

  // ChangeObserver.
  void before_apply(const TradingCore& core, const Change& change) override;
  void after_apply(TradingCore& core, int64_t now_ms, std::vector<Event>& events) override;
  void on_cycle(TradingCore& core, int64_t now_ms, std::vector<Event>& events) override;

  // Reads.
  std::optional<CopyRelationship> find(const std::string& id) const;
  std::optional<CopyRelationship> find_pair(const std::string& provider, const std::string& follower) const;
  std::vector<CopyRelationship> of_follower(const std::string& sub) const;
  std::vector<CopyRelationship> of_provider(const std::string& sub) const;
  bool has_live(const std::string& sub) const;  // as provider or follower
  int open_mirrors(const std::string& relationship_id) const;

  // Operations of the copy endpoints; `user` owns the follower (or the provider for
  // provider operations). The JSON is the relationship record the terminal reads.
  Expected<std::pair<std::string, nlohmann::json>, CopyError> start(const std::string& user, const std::string& provider,
                                                                   const std::string& follower, const CopyParameters& p);
  Expected<nlohmann::json, CopyError> update(const std::string& user, const std::string& id, const CopyParameters& p);
  Expected<nlohmann::json, CopyError> pause(const std::string& user, const std::string& id);
  Expected<nlohmann::json, CopyError> resume(const std::string& user, const std::string& id);
  Expected<int, CopyError> stop(const std::string& user, const std::string& id, bool close_positions);
  Expected<nlohmann::json, CopyError> decide_disconnect(const std::string& user, const std::string& id, bool close);
  Expected<int, CopyError> provider_disconnect(const std::string& user, const std::string& sub);
  Expected<void, CopyError> save_settings(const std::string& user, const std::string& sub, const ProviderSettings& s);

  static nlohmann::json record_json(const CopyRelationship& r);

 private:
  struct PendingAction {
    ProviderAction action;
    Position position;           // the provider's position after the change
    double lots_before = 0;      // for reductions and closes
    double provider_equity = 0;  // before the change
  };
  struct Link {
    std::string relationship_id, provider_position_id, follower_position_id;
  };
  void forget_link(std::string provider_position_id, std::string follower_position_id);

  // A follower's own relationship through `step`, which refuses, answers false when the
  // relationship is already where it leads, or changes it and answers true; a change is
  // stored and announced to the follower's and the provider's users.
  using StatusStep = std::function<Expected<bool, CopyError>(const TradingCore&, CopyRelationship&)>;
  Expected<nlohmann::json, CopyError> change_own(const std::string& user, const std::string& id, const StatusStep& step);

  // After a start (trading lock and mu_ held): mirrors what a crash between a provider's
  // stored change and its followers' mirrors left undone (opens since each copy started or
  // resumed, closes of mirrored positions), through the same once-only keys. False when
  // something must wait for a later cycle (no price yet, the database not answering).
  bool catch_up(TradingCore& core, int64_t now, std::vector<Event>& events);

  // Mirroring (trading lock held).
  void mirror(TradingCore& core, const PendingAction& a, int64_t now, std::vector<Event>& events);
  void mirror_open(TradingCore& core, const CopyRelationship& r, const Position& p, ProviderAction action,
                   double provider_equity, int64_t now, std::vector<Event>& events);
  // Stores the follower's change with its mirror key; false when it was mirrored before.
  bool store_mirror(TradingCore& core, Change& change, const std::string& relationship_id, const std::string& key,
                    const std::string& provider_position, const std::string& follower_position,
                    std::vector<Event>& events);
  // Records a refused mirror; false when it was recorded before (announce only once).
  bool record_rejection(TradingCore& core, const std::string& relationship_id, const std::string& key,
                        const std::string& provider_position, const std::string& reason);
  int close_mirrors(TradingCore& core, const std::string& relationship_id, int64_t now, std::vector<Event>& events);
  // Ends a copy (trading lock and mu_ held): closes its mirrored positions when asked,
  // charges the fee of the period so far, stores it stopped and hands what stays open to
  // the follower. Answers how many positions failed to close.
  Expected<int, CopyError> finish(TradingCore& core, const std::string& id, bool close_positions, int64_t now,
                                  std::vector<Event>& events);
  void settle_fee(TradingCore& core, CopyRelationship r, int64_t period_end_ms, std::vector<Event>& events);
  // Shifts the drawdown peaks of a follower's live copies by money moved in (+) or out (-).
  void move_peaks(const std::set<std::string>& relationship_ids, double moved);
  void write_aum(const TradingCore& core, int64_t now);

  // State (guarded by mu_; the trading lock is taken first when both are held).
  Expected<void, std::string> persist(const CopyRelationship& r);
  void put(const CopyRelationship& r);
  std::vector<Link> links_of(const std::string& relationship_id) const;

  Engine& engine_;
  pg::Pool& db_;
  mutable std::mutex mu_;
  std::map<std::string, CopyRelationship> relationships_;
  std::map<std::string, std::set<std::string>> by_provider_, by_follower_;
  std::map<std::string, std::vector<Link>> links_by_provider_position_;
  std::map<std::string, Link> link_by_follower_position_;
  std::vector<PendingAction> pending_;  // between before_apply and after_apply
  int64_t last_check_ms_ = 0, last_aum_ms_ = 0;
  int catch_up_tries_left_ = 600;  // cycles; about a minute
};

}  // namespace kv::engine
