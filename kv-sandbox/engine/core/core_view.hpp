/*
 * Each lookup checks the operation's pending Change before the core's committed maps, so an
 * operation sees its own earlier edits. sub_mut copies the committed row into the Change on the
 * first write, and later reads return that copy. open_positions merges both layers: a committed id
 * the Change also holds is skipped, and the Change's copy counts only while still open.
 */
#pragma once
// The state as an operation sees it while planning: the core's rows with the
// operation's pending Change laid over them. Private to the trading core.
#include "trading_core.hpp"

namespace kv::engine {

struct TradingCore::View {
  const TradingCore& core;
  Change& c;

  const Position* pos(const std::string& id) const {
    if (auto it = c.positions.find(id); it != c.positions.end()) return &it->second;
    auto it = core.positions_.find(id);
    return it == core.positions_.end() ? nullptr : &it->second;
  }
  const Order* order(const std::string& id) const {
    if (auto it = c.orders.find(id); it != c.orders.end()) return &it->second;
    auto it = core.orders_.find(id);
    return it == core.orders_.end() ? nullptr : &it->second;
  }
  const SubAccount* sub(const std::string& id) const {
    if (auto it = c.subs.find(id); it != c.subs.end()) return &it->second;
    auto it = core.subs_.find(id);
    return it == core.subs_.end() ? nullptr : &it->second;
  }
  SubAccount& sub_mut(const std::string& id) {
    auto it = c.subs.find(id);
    // at() throws when the id is in neither layer, so the id must have been checked with sub()
    // first.
    if (it == c.subs.end()) it = c.subs.emplace(id, core.subs_.at(id)).first;
    return it->second;
  }
  std::vector<Position> open_positions(const std::string& sub) const {
    std::vector<Position> out;
    if (auto it = core.positions_by_sub_.find(sub); it != core.positions_by_sub_.end())
      for (const auto& id : it->second)
        if (!c.positions.count(id)) out.push_back(core.positions_.at(id));
    for (const auto& [id, p] : c.positions)
      if (p.sub_account_id == sub && p.open) out.push_back(p);
    return out;
  }
};

}  // namespace kv::engine
