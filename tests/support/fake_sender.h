// Test double for the transport: records every request and answers each with
// the same scripted outcome.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/https.h"

namespace elvano::testing {

class FakeSender {
 public:
  explicit FakeSender(platform::HttpOutcome outcome) : outcome_(std::move(outcome)) {}
  FakeSender(int status, std::string body)
      : outcome_(platform::HttpResponse{status, std::move(body)}) {}

  platform::HttpsSender sender() {
    return [this](const platform::HttpRequest& request) {
      requests_.push_back(request);
      return outcome_;
    };
  }

  const std::vector<platform::HttpRequest>& requests() const { return requests_; }

 private:
  platform::HttpOutcome outcome_;
  std::vector<platform::HttpRequest> requests_;
};

}  // namespace elvano::testing
