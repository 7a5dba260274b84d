#include "host/startup.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "host/background_tasks.h"
#include "host/browser.h"
#include "host/http_api.h"
#include "host/http_cors.h"
#include "host/http_mux.h"
#include "host/http_origin_guard.h"
#include "host/http_server.h"
#include "host/settings.h"
#include "util/duration.h"
#include "util/log.h"

namespace host {
namespace {

[[noreturn]] void logRootDirectoryFailure(std::string_view err) {
  util::LogFatal(fmt::format("cannot start Quorvane: {}", err));
}
void logRootDirectory(std::string_view dir) { util::LogLine(fmt::format("Quorvane is opening directory {}", dir)); }
[[noreturn]] void logListenFailure(std::string_view addr, std::string_view err) {
  util::LogFatal(fmt::format("cannot start Quorvane: expected to listen on {}, got error: {}", addr, err));
}
void logServingURL(std::string_view url) { util::LogLine(fmt::format("Quorvane is running at {}", url)); }
void logBrowserOpenFailure(std::string_view url, std::string_view err) {
  util::LogLine(fmt::format("cannot open Quorvane in the browser at {}: {}; open {} manually", url, err, url));
}
[[noreturn]] void logHTTPServerFailure(std::string_view url, std::string_view err) {
  util::LogFatal(fmt::format("Quorvane server at {} stopped with error: {}", url, err));
}

// The host part of a listen address ("name:port", "[v6]:port").
std::string listenHost(std::string_view addr) {
  std::string_view host = addr.substr(0, std::min(addr.rfind(':'), addr.size()));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

void runHost(const std::vector<std::string>& dirArgs) {
  auto root = resolveRootDirectory(dirArgs);
  if (!root.ok()) logRootDirectoryFailure(root.text());

  // Lives as long as the process: the tasks and every connection use it.
  Store& store = *newConfiguredStore().release();
  store.rootDirectory = *root;
  logRootDirectory(*root);

  std::thread(autoLoadRootDriver, std::ref(store)).detach();

  const util::Duration idleTimeout = resolveIdleTimeout();
  if (idleTimeout.count() > 0) {
    util::LogLine(fmt::format("idle-session cleanup enabled: sessions idle for {} will be stopped",
                              util::FormatDuration(idleTimeout)));
    std::thread(runIdleSessionCleanup, std::ref(store), idleTimeout).detach();
  } else {
    util::LogLine("idle-session cleanup disabled by QUORVANE_IDLE_TIMEOUT");
  }
  if (store.uploadIdleTimeout().count() > 0) std::thread(runUploadExpiry, std::ref(store)).detach();

  auto mux = std::make_shared<HttpMux>();
  registerRoutes(*mux, store);

  const std::string addr = resolveListenAddr();
  auto listener = listenTCP(addr);
  if (!listener.ok()) logListenFailure(addr, listener.text());

  const std::string url = browserURL((*listener)->localAddress());
  logServingURL(url);

  if (auto opened = openBrowser(url); !opened.ok()) logBrowserOpenFailure(url, opened.text());

  HttpHandler handler = withCORS(withSameOrigin([mux](HttpRequest& req, HttpResponse& res) { mux->serve(req, res); },
                                                listenHost(addr)));
  const util::Status served = (*listener)->serve(std::move(handler));
  logHTTPServerFailure(url, served.ok() ? "the listener closed" : served.text());
}

}  // namespace host
