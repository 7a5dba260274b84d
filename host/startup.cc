#include "host/startup.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/api.h"
#include "host/background_tasks.h"
#include "host/browser.h"
#include "host/descriptor_limit.h"
#include "host/http/access_token.h"
#include "host/http/cors.h"
#include "host/http/mux.h"
#include "host/http/origin_guard.h"
#include "host/http/server.h"
#include "host/http/token_guard.h"
#include "host/logs.h"
#include "host/settings.h"
#include "util/duration.h"
#include "util/host_port.h"

namespace host {

void runHost(const std::vector<std::string>& dirArgs) {
  // While no other thread can be reading the environment.
  recordOriginalDescriptorLimit();

  auto root = resolveRootDirectory(dirArgs);
  if (!root.ok()) logRootDirectoryFailure(root.text());

  // Lives as long as the process: the tasks and every connection use it.
  Store& store = *newConfiguredStore().release();
  store.rootDirectory = *root;
  logRootDirectory(*root);

  std::thread(autoLoadRootDriver, std::ref(store)).detach();

  const util::Duration idleTimeout = resolveIdleTimeout();
  if (idleTimeout.count() > 0) {
    logIdleCleanupEnabled(idleTimeout);
    std::thread(runIdleSessionCleanup, std::ref(store), idleTimeout).detach();
  } else {
    logIdleCleanupDisabled();
  }
  if (store.uploadIdleTimeout().count() > 0) std::thread(runUploadExpiry, std::ref(store)).detach();

  auto mux = std::make_shared<HttpMux>();
  registerRoutes(*mux, store);

  const std::string addr = resolveListenAddr();
  auto listener = listenTCP(addr);
  if (!listener.ok()) logListenFailure(addr, explainListenFailure(listener.text()));

  auto token = newAccessToken();
  if (!token.ok()) logAccessTokenFailure(token.text());

  const std::string bound = (*listener)->localAddress();
  const std::string url = browserURL(bound);
  // Only this line and the user's own launch page ever hold the token: the
  // opener, whose arguments any local user can read, gets the page's name.
  const std::string openURL = tokenURL(url, *token);
  logServingURL(openURL);

  if (auto page = writeLaunchPage(openURL); !page.ok()) {
    logBrowserOpenFailure(
        openURL,
        "cannot write the page that leads the browser there, readable by this user only: " +
            page.text());
  } else if (auto opened = openBrowser(*page); !opened.ok()) {
    removeLaunchPage();
    logBrowserOpenFailure(openURL, opened.text());
  }

  // After the opener, so that it and the browser it may start keep the original.
  ServeLimits limits;
  if (auto raised = raiseDescriptorLimit(); raised.ok()) {
    // Leave at least half the descriptors for the drivers' pipes and the files.
    limits.maxConnections = std::clamp<rlim_t>(*raised / 2, 64, limits.maxConnections);
  }

  HttpHandler api = [mux](HttpRequest& req, HttpResponse& res) { mux->serve(req, res); };
  // Both have been listened on, so both split.
  const std::string port = util::SplitHostPort(bound)->port;
  const std::string listenHost = util::SplitHostPort(addr)->host;
  HttpHandler handler = withCORS(
      withSameOrigin(withAccessToken(std::move(api), *token, tokenCookieName(port)), listenHost));
  const util::Status served = (*listener)->serve(std::move(handler), limits);
  logHTTPServerFailure(url, served.ok() ? "the listener closed" : served.text());
}

}  // namespace host
