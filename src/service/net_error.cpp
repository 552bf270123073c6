/*
 * Maps a transport failure to its short code: codeOf picks the base code for the failure's kind
 * and whether the temporary and timeout flags may add suffixes, and getNetErrorMsg appends them.
 */
#include "service/net_error.h"

#include "service/error_codes.h"

namespace elvano::service {

namespace {

struct KindCode {
  const char* code;
  bool suffixes;  // whether the failure's temporary/timeout report is appended
};

// AddressParse, Other and any value no case names give a bare code; Other falls out of the switch
// to the UNKNOWN_NET_ERROR return.
KindCode codeOf(transport::FailureKind kind) {
  using transport::FailureKind;
  switch (kind) {
    case FailureKind::Address:
      return {"ADDR_ERROR", true};
    case FailureKind::ResolverConfig:
      return {"DNS_CONFIG_ERROR", true};
    case FailureKind::NameResolution:
      return {"DNS_ERROR", true};
    case FailureKind::InvalidAddress:
      return {"INVALID_ADDR_ERROR", true};
    case FailureKind::NestedOperation:
      return {"OP_ERROR", true};
    case FailureKind::AddressParse:
      return {kParseError, false};
    case FailureKind::UnknownNetwork:
      return {"UNKNOWN_NET_ERROR", true};
    case FailureKind::Other:
      break;
  }
  return {"UNKNOWN_NET_ERROR", false};
}

}  // namespace

std::string getNetErrorMsg(const transport::TransportFailure& failure, std::string code) {
  // Temporary before timeout: DNS_ERROR with both flags gives DNS_ERROR_TEMPORARY_TIMEOUT.
  if (failure.temporary) code += "_TEMPORARY";
  if (failure.timeout) code += "_TIMEOUT";
  return code;
}

Error GetSimplifiedNetError(const transport::TransportFailure& failure) {
  const KindCode kc = codeOf(failure.kind);
  if (!kc.suffixes) return Fail(kc.code);
  return Fail(getNetErrorMsg(failure, kc.code));
}

}  // namespace elvano::service
