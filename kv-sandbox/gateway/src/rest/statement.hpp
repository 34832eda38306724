#pragma once
// Plan → one SQL statement: the text, with every identifier quoted from the
// checked plan and every value from the request a bound parameter.
//
// Every statement returns one row of text columns:
//   (row count, JSON body [, exact total count])
// so the response step never needs to know which kind of statement ran.
#include "rest/plan.hpp"
#include "rest/sql.hpp"

namespace kv::gateway::rest {

Statement table_sql(const Schema& schema, const TablePlan& plan);
Statement rpc_sql(const Schema& schema, const RpcPlan& plan);

}  // namespace kv::gateway::rest
