// scripts/bench cfx [catchup | latency [MODULES_PER_SLOT]]: the CFX
// endpoint against a RabbitMQ node the run starts; both without a name.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cfx_bench.h"
#include "support/cfx_consumer.h"
#include "support/rabbit_server.h"

int main(int argc, char** argv) {
  for (const std::string& missing : {testsupport::RabbitServer::missing(), testsupport::CfxConsumer::missing()}) {
    if (!missing.empty()) {
      std::printf("cfx: skipped: %s\n", missing.c_str());
      return 0;
    }
  }
  const std::string which = argc > 1 ? argv[1] : "";
  const int per_slot = argc > 2 ? std::atoi(argv[2]) : 10;
  if (which != "" && which != "catchup" && which != "latency") {
    std::fprintf(stderr, "usage: bench_cfx [catchup | latency [MODULES_PER_SLOT]]\n");
    return 2;
  }
  int status = 0;
  if (which != "latency") status |= cfxbench::run_catchup();
  if (which != "catchup") status |= cfxbench::run_latency(per_slot < 1 ? 10 : per_slot);
  return status;
}
