#pragma once
#include "engine.hpp"
#include "kv/kv.hpp"

namespace kv::engine {

class CopyEngine;

// Registers every REST endpoint of the engine on the router.
void add_routes(http::Router& router, Engine& engine, WorkerPool& workers, const std::string& jwt_secret,
                CopyEngine* copy = nullptr);

}  // namespace kv::engine
