#pragma once

#include <QHostInfo>
#include <functional>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace serial {

// A host name lookup that a waiting owner can give up on at its deadline or
// at a close: the resolver, which may block for long, runs on a thread of
// its own that finishes by itself.
class HostLookup {
 public:
  // Blocking; the default is the system's resolver.
  using Resolve = std::function<QHostInfo(const QString& host)>;

  // Starts the lookup; an address literal needs none and is done at once.
  explicit HostLookup(const std::string& host, Resolve resolve = {});

  // Waits up to `wait`; true once the answer is there.
  bool wait(Millis wait);
  // The answer, once wait() has said it is there.
  QHostInfo result() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace serial
