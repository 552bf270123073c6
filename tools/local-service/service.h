// The routes of the stand-in service on a cpp-httplib server:
//   PUT   <base>machines/<account login>/<base64url machine name>  register a machine
//   POST  <base>key                                                 issue an SSH key pair
//   PATCH <base>configuration                                       store the configuration form
// and 404 for everything else, with failure injection and a request log.
#pragma once

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "options.h"
#include "store.h"

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace elvano::localservice {

class Service {
 public:
  // `store` must outlive the service. The passwords are kept as digests only.
  Service(const Options& options, Store& store);

  // Routes every method and path of `server` to Handle().
  void Install(httplib::Server& server);

  // Answers one request and appends it to the request log.
  void Handle(const httplib::Request& request, httplib::Response& response);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);
  void registerMachine(const httplib::Request& request, httplib::Response& response,
                       std::string_view account, std::string_view encoded_name);
  void issueKey(const httplib::Request& request, httplib::Response& response);
  void storeConfiguration(const httplib::Request& request, httplib::Response& response);
  bool injected(Route route, httplib::Response& response) const;
  std::string authenticatedMachine(const httplib::Request& request) const;
  void log(const httplib::Request& request, const httplib::Response& response);

  std::string base_path_;
  std::map<std::string, std::string> password_digests_;  // account login → SHA-256 hex
  std::map<Route, int> forced_status_;
  std::map<Route, std::string> malformed_body_;
  Store& store_;
  std::mutex log_mutex_;
  std::ofstream log_;
};

// The JSON line written to the request log: method, path, status, headers
// in the order the server holds them (Authorization replaced by whether it was
// there and its Basic login), body length, and the body of PUT and PATCH.
std::string RequestLogLine(const httplib::Request& request, int status);

}  // namespace elvano::localservice
