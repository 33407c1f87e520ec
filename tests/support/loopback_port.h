#pragma once

#include <netinet/in.h>

namespace testsupport {

// 127.0.0.1 at `port`.
sockaddr_in loopback_address(int port);

// A TCP port on loopback that nothing listens on now; another program may
// still take it before the caller does.
int free_loopback_port();

}  // namespace testsupport
