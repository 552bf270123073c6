/*
 * Runs GetSimplifiedNetError over every failure kind with each of the four flag combinations, as
 * one parameterised case per row, and checks getNetErrorMsg's suffix order on its own.
 */
#include "service/net_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvano::service {
namespace {

using transport::FailureKind;
using transport::TransportFailure;

struct Case {
  FailureKind kind;
  bool temporary;
  bool timeout;
  const char* code;
};

// Every kind with every combination of the two flags. Rows that take no
// suffix keep their bare code whatever the failure reports.
const Case kCases[] = {
    {FailureKind::Address, false, false, "ADDR_ERROR"},
    {FailureKind::Address, true, false, "ADDR_ERROR_TEMPORARY"},
    {FailureKind::Address, false, true, "ADDR_ERROR_TIMEOUT"},
    {FailureKind::Address, true, true, "ADDR_ERROR_TEMPORARY_TIMEOUT"},
    {FailureKind::ResolverConfig, false, false, "DNS_CONFIG_ERROR"},
    {FailureKind::ResolverConfig, true, false, "DNS_CONFIG_ERROR_TEMPORARY"},
    {FailureKind::ResolverConfig, false, true, "DNS_CONFIG_ERROR_TIMEOUT"},
    {FailureKind::ResolverConfig, true, true, "DNS_CONFIG_ERROR_TEMPORARY_TIMEOUT"},
    {FailureKind::NameResolution, false, false, "DNS_ERROR"},
    {FailureKind::NameResolution, true, false, "DNS_ERROR_TEMPORARY"},
    {FailureKind::NameResolution, false, true, "DNS_ERROR_TIMEOUT"},
    {FailureKind::NameResolution, true, true, "DNS_ERROR_TEMPORARY_TIMEOUT"},
    {FailureKind::InvalidAddress, false, false, "INVALID_ADDR_ERROR"},
    {FailureKind::InvalidAddress, true, false, "INVALID_ADDR_ERROR_TEMPORARY"},
    {FailureKind::InvalidAddress, false, true, "INVALID_ADDR_ERROR_TIMEOUT"},
    {FailureKind::InvalidAddress, true, true, "INVALID_ADDR_ERROR_TEMPORARY_TIMEOUT"},
    {FailureKind::NestedOperation, false, false, "OP_ERROR"},
    {FailureKind::NestedOperation, true, false, "OP_ERROR_TEMPORARY"},
    {FailureKind::NestedOperation, false, true, "OP_ERROR_TIMEOUT"},
    {FailureKind::NestedOperation, true, true, "OP_ERROR_TEMPORARY_TIMEOUT"},
    {FailureKind::AddressParse, false, false, "PARSE_ERROR"},
    {FailureKind::AddressParse, true, false, "PARSE_ERROR"},
    {FailureKind::AddressParse, false, true, "PARSE_ERROR"},
    {FailureKind::AddressParse, true, true, "PARSE_ERROR"},
    {FailureKind::UnknownNetwork, false, false, "UNKNOWN_NET_ERROR"},
    {FailureKind::UnknownNetwork, true, false, "UNKNOWN_NET_ERROR_TEMPORARY"},
    {FailureKind::UnknownNetwork, false, true, "UNKNOWN_NET_ERROR_TIMEOUT"},
    {FailureKind::UnknownNetwork, true, true, "UNKNOWN_NET_ERROR_TEMPORARY_TIMEOUT"},
    {FailureKind::Other, false, false, "UNKNOWN_NET_ERROR"},
    {FailureKind::Other, true, false, "UNKNOWN_NET_ERROR"},
    {FailureKind::Other, false, true, "UNKNOWN_NET_ERROR"},
    {FailureKind::Other, true, true, "UNKNOWN_NET_ERROR"},
};

// Fixture only so that TEST_P can take each Case as its parameter.
class NetErrorTable : public ::testing::TestWithParam<Case> {};

// Each row is its own test, so a wrong row is reported under its own name rather than stopping the
// others.
TEST_P(NetErrorTable, KindAndFlagsGiveTheCode) {
  const Case& c = GetParam();
  // TransportFailure takes kind, temporary and timeout in that order, as the rows give them.
  const Error error = GetSimplifiedNetError(TransportFailure{c.kind, c.temporary, c.timeout});
  EXPECT_EQ(error.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, NetErrorTable, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& param) {
      // Test names must be unique: the bare code alone repeats, since UnknownNetwork and Other
      // both give UNKNOWN_NET_ERROR, so the kind's number and the flags are added; the codes hold
      // only letters and underscores, which gtest accepts in names.
      std::string name =
          GetSimplifiedNetError(TransportFailure{param.param.kind, false, false}).code;
      name += "_" + std::to_string(static_cast<int>(param.param.kind));
      name += param.param.temporary ? "_Temp" : "";
      name += param.param.timeout ? "_Timeout" : "";
      return name;
    });

// getNetErrorMsg appends the suffixes for any kind, Other included, even though
// GetSimplifiedNetError gives Other none.
TEST(NetErrorMsg, TemporaryComesBeforeTimeout) {
  EXPECT_EQ(getNetErrorMsg(TransportFailure{FailureKind::Other, true, true}, "X"),
            "X_TEMPORARY_TIMEOUT");
  // With neither flag the code comes back unchanged.
  EXPECT_EQ(getNetErrorMsg(TransportFailure{FailureKind::Other, false, false}, "X"), "X");
}

}  // namespace
}  // namespace elvano::service
