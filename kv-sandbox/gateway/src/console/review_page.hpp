#pragma once
// The identity review of the staff console: documents waiting for review (or all of
// them), the file behind each through a short-lived signed link, and approve or
// reject with a reason. The database keeps the master account's identity check in
// step with its documents and refuses a staff member's review of their own.
#include "console/console.hpp"

namespace kv::gateway::console {

ConsolePage review_page();

}  // namespace kv::gateway::console
