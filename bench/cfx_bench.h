#pragma once

namespace cfxbench {

// The verdict-to-consumer latency with four slots testing `per_slot`
// modules each; 0 when the goal is met.
int run_latency(int per_slot);

}  // namespace cfxbench
