#include "host/browser.h"

#include <fmt/format.h>

#include <thread>

#include "util/host_port.h"
#include "util/process.h"

namespace host {

std::string browserURL(std::string_view boundAddr) {
  auto split = util::SplitHostPort(boundAddr);
  if (!split.ok()) return fmt::format("http://{}", boundAddr);
  const util::HostPort& hp = *split;
  if (hp.host.empty() || hp.host == "0.0.0.0" || hp.host == "::")
    return fmt::format("http://localhost:{}", hp.port);
  if (hp.host.find(':') != std::string::npos)
    return fmt::format("http://[{}]:{}", hp.host, hp.port);
  return fmt::format("http://{}:{}", hp.host, hp.port);
}

util::Status openBrowser(const std::string& url, const std::string& systemOpener) {
  auto opener = process::LookPath(systemOpener);
  if (!opener.ok()) {
    auto fallback = process::LookPath("xdg-open");
    // Both tried: both reasons, so that an opener that is there but cannot be run says so.
    if (!fallback.ok())
      return util::Error{fmt::format("{}, and {}", opener.text(), fallback.text())};
    opener = std::move(fallback);
  }
  process::Options opt;
  opt.in = process::Stream::kNull;
  opt.out = process::Stream::kNull;
  opt.err = process::Stream::kNull;
  auto child = process::Spawn(*opener, {*opener, url}, opt);
  if (!child.ok()) return child.error();
  // Nobody looks at how the opener ends; waiting only keeps it from lingering as a zombie.
  std::thread([pid = child->pid] { (void)process::Wait(pid); }).detach();
  return util::Status::Ok();
}

}  // namespace host
