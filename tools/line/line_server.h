#pragma once

#include <httplib.h>

#include <memory>

#include "line/event_hub.h"
#include "results/results_url.h"

namespace linetool {

// The server's bounds: its worker threads, and how many of them event
// streams may hold, so that the API always has threads left.
inline constexpr std::size_t kWorkerThreads = 32;
inline constexpr std::size_t kMaxEventClients = 16;
inline constexpr std::size_t kEventQueueLimit = 256;

// The line view's routes on an httplib server: the page, the JSON API (each
// worker thread with its own read-only connection) and the event streams.
void add_routes(httplib::Server& server, const results::ResultsUrl& url, line::EventHub& hub);

}  // namespace linetool
