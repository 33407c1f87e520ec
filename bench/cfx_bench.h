#pragma once

namespace cfxbench {

// The outbox's catch-up after an outage of 10,000 messages; 0 when it ran.
int run_catchup();
// The verdict-to-consumer latency with four slots testing `per_slot`
// modules each; 0 when the goal is met.
int run_latency(int per_slot);

}  // namespace cfxbench
