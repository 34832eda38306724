#pragma once
// The payment provider's own page, opened in a browser outside the terminal (like the
// gateway's mailbox): open checkouts with "Pay", "Pay part" and "Pay late", and the
// latest settled ones. Plain HTML without CORS; its forms are accepted only from the
// page's own origin.
#include <memory>

#include "kv/kv.hpp"
#include "payments_service.hpp"

namespace kv::engine {

inline constexpr const char* kProviderPagePath = "/provider/atlos";

void add_payments_page(http::Router& router, WorkerPool& workers, std::shared_ptr<PaymentsService> service);

// Whether a form post comes from the page itself: an Origin (or, without one, a
// Referer) that is this service's own origin, as named by the Host header.
bool same_origin_post(const http::Request& req);

}  // namespace kv::engine
