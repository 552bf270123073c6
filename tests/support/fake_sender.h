// Test double for the transport: records every request and answers each with
// the same scripted outcome.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "transport/https.h"

namespace elvano::testing {

class FakeSender {
 public:
  explicit FakeSender(transport::HttpOutcome outcome) : outcome_(std::move(outcome)) {}
  FakeSender(int status, std::string body)
      : outcome_(transport::HttpResponse{status, platform::Secret(std::move(body))}) {}

  transport::HttpsSender sender() {
    return [this](const transport::HttpRequest& request) {
      requests_.push_back(request);
      return outcome_;
    };
  }

  const std::vector<transport::HttpRequest>& requests() const { return requests_; }

 private:
  transport::HttpOutcome outcome_;
  std::vector<transport::HttpRequest> requests_;
};

}  // namespace elvano::testing
