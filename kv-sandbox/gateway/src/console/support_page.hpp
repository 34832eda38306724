#pragma once
// The support desk of the staff console: the queue of conversations, one
// conversation with its messages and attachments, replies, internal notes
// users never see, and closing.
#include "console/console.hpp"

namespace kv::gateway::console {

ConsolePage support_page();

}  // namespace kv::gateway::console
