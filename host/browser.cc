#include "host/browser.h"

#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "util/process.h"

namespace host {
namespace {

constexpr const char* kSystemOpener = "/usr/bin/open";

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" or "[v6]:port"; false without a port or with an unbracketed colon.
bool splitHostPort(std::string_view addr, HostPort* out) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = addr.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return false;
  }
  out->host = std::string(host);
  out->port = std::string(addr.substr(colon + 1));
  return true;
}

}  // namespace

std::string browserURL(std::string_view boundAddr) {
  HostPort hp;
  if (!splitHostPort(boundAddr, &hp)) return fmt::format("http://{}", boundAddr);
  if (hp.host.empty() || hp.host == "0.0.0.0" || hp.host == "::") return fmt::format("http://localhost:{}", hp.port);
  if (hp.host.find(':') != std::string::npos) return fmt::format("http://[{}]:{}", hp.host, hp.port);
  return fmt::format("http://{}:{}", hp.host, hp.port);
}

util::Status openBrowser(const std::string& url) {
  std::string opener = kSystemOpener;
  if (::access(kSystemOpener, X_OK) != 0) {
    auto found = process::LookPath("xdg-open");
    if (!found.ok()) return found.error();
    opener = *found;
  }
  process::Options opt;
  opt.in = process::Stream::kNull;
  opt.out = process::Stream::kNull;
  opt.err = process::Stream::kNull;
  auto child = process::Spawn(opener, {opener, url}, opt);
  if (!child.ok()) return child.error();
  // Nobody looks at how the opener ends; waiting only keeps it from lingering as a zombie.
  std::thread([pid = child->pid] { (void)process::Wait(pid); }).detach();
  return util::Status::Ok();
}

}  // namespace host
