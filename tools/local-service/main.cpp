// elvano-local-service: a small HTTPS stand-in of the backup service on
// 127.0.0.1, for the demo and the end-to-end tests.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "files.h"
#include "options.h"
#include "service.h"
#include "store.h"
#include "tls_material.h"

namespace {

constexpr const char* kHost = "127.0.0.1";

int fail(const std::string& message) {
  std::cerr << "elvano-local-service: " << message << "\n";
  return 1;
}

int run(const elvano::localservice::Options& options) {
  using namespace elvano::localservice;

  // SIGINT and SIGTERM are taken by one watcher thread through sigwait; every
  // other thread, the server's pool included, inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return fail("cannot block signals");
  // A client that goes away mid-answer must not end the service.
  ::signal(SIGPIPE, SIG_IGN);

  if (!EnsurePrivateDir(options.state_dir)) {
    return fail("cannot create the state folder " + options.state_dir.string());
  }
  elvano::Result<TlsFiles> tls = EnsureTlsMaterial(options.state_dir);
  if (!tls) return fail("cannot create the certificates in " + options.state_dir.string());
  Store store(options.state_dir / "state.json");
  if (!store.Load()) return fail("cannot read " + (options.state_dir / "state.json").string());

  httplib::SSLServer server(tls.value().server_certificate.c_str(), tls.value().server_key.c_str());
  if (!server.is_valid()) return fail("cannot set up TLS");
  Service service(options, store);
  service.Install(server);
  // Answers go out at once instead of waiting on the delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second
  // instance share a busy port; SO_REUSEADDR alone still allows a quick restart.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(kHost);
  } else if (!server.bind_to_port(kHost, port)) {
    port = -1;
  }
  if (port <= 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port));

  std::atomic<bool> listen_returned = false;
  std::atomic<bool> signalled = false;
  std::thread watcher([&] {
    int received = 0;
    if (sigwait(&signals, &received) == 0 && !listen_returned) signalled = true;
    // stop() only acts once the accept loop runs; repeat until it has ended.
    while (!listen_returned) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  const std::filesystem::path ca =
      std::filesystem::absolute(tls.value().ca_certificate).lexically_normal();
  std::cout << "listening on https://" << kHost << ':' << port << options.base_path
            << " ca=" << ca.string() << std::endl;
  std::cerr << "elvano-local-service: clients trust it with SSL_CERT_FILE=" << ca.string() << "\n";

  server.listen_after_bind();
  listen_returned = true;
  if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);  // wake the watcher
  watcher.join();
  if (!signalled) return fail("the server stopped unexpectedly");
  std::cerr << "elvano-local-service: stopped\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace elvano::localservice;
  elvano::Result<Options> options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "elvano-local-service: " << options.error() << "\nTry --help.\n";
    return 2;
  }
  if (options.value().help) {
    std::cout << UsageText();
    return 0;
  }
  if (options.value().accounts.empty()) {
    std::cerr << "elvano-local-service: no account given (--account, --accounts-file); every "
                 "registration will be refused\n";
  }
  try {
    return run(options.value());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
