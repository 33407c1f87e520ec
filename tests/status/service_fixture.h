#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "status/globalvar.h"
#include "status/tool_test_status_service.h"
#include "support/print_capture.h"

namespace statustest {

// A status service on a free loopback port over a fresh store, with what it
// prints captured.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    status::globalvar::clear();
    status::globalvar::_init();
  }

  void start(status::tool_test_status_service::Options options = {}) {
    service_ = std::make_unique<status::tool_test_status_service>("127.0.0.1", "0", options);
  }
  std::uint16_t port() const { return service_->port(); }

  testsupport::PrintCapture console_;
  std::unique_ptr<status::tool_test_status_service> service_;
};

}  // namespace statustest
