#pragma once
// Connections driven by the I/O threads without blocking: a batch of
// statements goes out as one pipeline, the thread returns to its other
// sockets, and the results are handed over when PostgreSQL's answer has
// arrived. A request run this way never waits for a worker thread to pick it
// up nor for the answer to travel back to the I/O thread, which is most of
// what a short read costs besides the database itself.
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>  // kv/http/disconnect.hpp uses std::exchange
#include <string>
#include <vector>

#include "kv/http/disconnect.hpp"
#include "kv/pg/connection.hpp"

namespace kv::gateway::db {

using PipelineResults = std::vector<Expected<pg::Result, pg::Error>>;

class AsyncPipelines {
 public:
  // At most `size` connections, opened when first needed.
  AsyncPipelines(boost::asio::io_context& io, std::string conninfo, std::size_t size);
  ~AsyncPipelines();
  AsyncPipelines(const AsyncPipelines&) = delete;
  AsyncPipelines& operator=(const AsyncPipelines&) = delete;

  using Done = std::function<void(PipelineResults)>;
  // Sends `batch` in one round trip on a free connection and calls `done`
  // (on an I/O thread) with one result per statement, as
  // pg::Connection::pipeline reports them; a transaction the batch left
  // failed is rolled back before. A client that goes away (`disconnect`)
  // cancels the statement. Returns false, without calling `done`, when every
  // connection is busy or none can be opened: the caller runs the batch
  // another way.
  bool run(std::vector<pg::Statement> batch, Done done, const std::shared_ptr<kv::http::Disconnect>& disconnect);

  struct Slot;  // one connection and the batch under way on it

 private:
  std::shared_ptr<Slot> take();
  void give_back(std::shared_ptr<Slot> slot);

  boost::asio::io_context& io_;
  std::string conninfo_;
  std::size_t size_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> idle_;
  std::vector<std::weak_ptr<Slot>> all_;  // every slot opened, to detach them at the end
  std::size_t open_ = 0;  // idle + busy
};

}  // namespace kv::gateway::db
