/*
 * Serves a small fixed cluster, read-only, over plain HTTP/1.1 on loopback. The constructor binds
 * a listening port and a second port that is bound but never listens, then starts an acceptor
 * thread; each accepted connection gets its own handler thread that reads one request head, logs
 * it, honours any delay or refusal set through Delay or Refuse, routes the path to a discovery
 * document, a list or a single object, and answers with Connection: close. mu_ guards the handler
 * list, both maps and the request log, which the test thread and handler threads share. The
 * destructor sets stopping_ before waking the acceptor, then joins every thread.
 */
#include "tests/support/kube_api_standin.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "util/fd.h"

namespace itest {
namespace {

// name is compared with the last path segment when a single object is asked for.
struct Object {
  std::string name;
  std::string json;
};

// The uid is built from the name: "web-1" gives "uid-web-1". Cluster-scoped objects pass an empty
// ns and get no namespace field.
std::string Meta(std::string_view ns, std::string_view name) {
  if (ns.empty()) return fmt::format(R"("metadata":{{"name":"{}","uid":"uid-{}"}})", name, name);
  return fmt::format(R"("metadata":{{"name":"{}","namespace":"{}","uid":"uid-{}"}})", name, ns,
                     name);
}

// rest is placed right after the metadata, so it must begin with a comma, as in R"(,"spec":{})".
std::string Simple(std::string_view api_version, std::string_view kind, std::string_view ns,
                   std::string_view name, std::string_view rest = "") {
  return fmt::format(R"({{"apiVersion":"{}","kind":"{}",{}{}}})", api_version, kind, Meta(ns, name),
                     rest);
}

// Collection path → its objects, in the order the server lists them.
const std::map<std::string, std::vector<Object>>& Collections() {
  // Built once on first use; handler threads read it concurrently, which the function-local
  // static's one-time initialisation allows. A key with no objects, like the default namespace's
  // pods, lists as empty instead of answering 404.
  static const auto* all = new std::map<std::string, std::vector<Object>>{
      {"/api/v1/namespaces",
       {{"default", Simple("v1", "Namespace", "", "default")},
        {"team-a", Simple("v1", "Namespace", "", "team-a")}}},
      {"/api/v1/nodes",
       {{"node-1", Simple("v1", "Node", "", "node-1", R"(,"spec":{},"status":{})")}}},
      {"/api/v1/namespaces/default/pods", {}},
      {"/api/v1/namespaces/team-a/pods",
       {{"web-1", KubeApiStandIn::PodJson("team-a", "web-1")},
        {"db-0", KubeApiStandIn::PodJson("team-a", "db-0")}}},
      {"/api/v1/namespaces/team-a/configmaps",
       {{"settings",
         Simple("v1", "ConfigMap", "team-a", "settings", R"(,"data":{"mode":"fast"})")}}},
      {"/api/v1/namespaces/team-a/secrets",
       {{"token", Simple("v1", "Secret", "team-a", "token",
                         R"(,"type":"Opaque","data":{"t":"c2VjcmV0"})")}}},
      {"/apis/apps/v1/namespaces/team-a/deployments",
       {{"web", Simple("apps/v1", "Deployment", "team-a", "web",
                       R"(,"spec":{"replicas":2},"status":{})")}}},
  };
  return *all;
}

// Discovery for the core group; the names here match the collection keys above.
constexpr std::string_view kCoreResources =
    R"({"kind":"APIResourceList","apiVersion":"v1","groupVersion":"v1","resources":[
{"name":"configmaps","singularName":"configmap","namespaced":true,"kind":"ConfigMap","verbs":["get","list"]},
{"name":"namespaces","singularName":"namespace","namespaced":false,"kind":"Namespace","verbs":["get","list"]},
{"name":"nodes","singularName":"node","namespaced":false,"kind":"Node","verbs":["get","list"]},
{"name":"pods","singularName":"pod","namespaced":true,"kind":"Pod","verbs":["get","list"]},
{"name":"pods/log","singularName":"","namespaced":true,"kind":"Pod","verbs":["get"]},
{"name":"secrets","singularName":"secret","namespaced":true,"kind":"Secret","verbs":["get","list"]}]})";

constexpr std::string_view kAppsResources =
    R"({"kind":"APIResourceList","apiVersion":"v1","groupVersion":"apps/v1","resources":[
{"name":"deployments","singularName":"deployment","namespaced":true,"kind":"Deployment","verbs":["get","list"]}]})";

// Only the apps group is advertised, matching kAppsResources.
constexpr std::string_view kGroups = R"({"kind":"APIGroupList","apiVersion":"v1","groups":[
{"name":"apps","versions":[{"groupVersion":"apps/v1","version":"v1"}],"preferredVersion":{"groupVersion":"apps/v1","version":"v1"}}]})";

// The Status body that failures carry, with code, reason and message filled in.
std::string Status(int code, std::string_view reason, std::string_view message) {
  return fmt::format(
      R"({{"kind":"Status","apiVersion":"v1","metadata":{{}},"status":"Failure","message":"{}","reason":"{}","code":{}}})",
      message, reason, code);
}

// Chosen from the last path segment: ".../team-a/pods" gives "PodList". Any other name falls to
// "DeploymentList", which is only reached for the deployments collection.
std::string ListKind(std::string_view collection) {
  const std::string_view last = collection.substr(collection.rfind('/') + 1);
  if (last == "namespaces") return "NamespaceList";
  if (last == "nodes") return "NodeList";
  if (last == "pods") return "PodList";
  if (last == "configmaps") return "ConfigMapList";
  if (last == "secrets") return "SecretList";
  return "DeploymentList";
}

struct Reply {
  int code = 200;
  std::string body;
};

// Tries the fixed discovery paths, then an exact collection, then the parent collection plus a
// name. Example: "/api/v1/namespaces/team-a/pods/db-0" is no collection, so it splits into
// "/api/v1/namespaces/team-a/pods" and "db-0" and returns that pod; "/api/v1/namespaces/team-a"
// likewise finds the namespace.
Reply Route(std::string_view path, int port) {
  if (path == "/version") {
    return {200, R"({"major":"1","minor":"32","gitVersion":"v1.32.0","platform":"linux/amd64"})"};
  }
  if (path == "/api") {
    return {
        200,
        fmt::format(
            R"({{"kind":"APIVersions","versions":["v1"],"serverAddressByClientCIDRs":[{{"clientCIDR":"0.0.0.0/0","serverAddress":"127.0.0.1:{}"}}]}})",
            port)};
  }
  if (path == "/apis") return {200, std::string(kGroups)};
  if (path == "/api/v1") return {200, std::string(kCoreResources)};
  if (path == "/apis/apps/v1") return {200, std::string(kAppsResources)};
  const auto& all = Collections();
  if (auto it = all.find(std::string(path)); it != all.end()) {
    std::string items;
    // Objects are joined with commas; an empty collection gives "items":[].
    for (const Object& o : it->second) items += (items.empty() ? "" : ",") + o.json;
    // The list's apiVersion follows from the path: apps paths give "apps/v1", all others "v1".
    const bool apps = path.starts_with("/apis/apps/");
    return {
        200,
        fmt::format(
            R"({{"kind":"{}","apiVersion":"{}","metadata":{{"resourceVersion":"7"}},"items":[{}]}})",
            ListKind(path), apps ? "apps/v1" : "v1", items)};
  }
  const size_t slash = path.rfind('/');
  if (auto it = all.find(std::string(path.substr(0, slash))); it != all.end()) {
    for (const Object& o : it->second) {
      if (o.name == path.substr(slash + 1)) return {200, o.json};
    }
  }
  return {404, Status(404, "NotFound",
                      fmt::format("the server could not find the requested resource ({})", path))};
}

// Sent rather than written: a client gone early must not raise SIGPIPE in the test.
void SendAll(int fd, std::string_view s) {
  // Keeps sending until all is written; stops quietly on an error or zero, when the client has
  // gone.
  while (!s.empty()) {
    const ssize_t n =
        util::RetryOnEintr([&] { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); });
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

const std::string_view KubeApiStandIn::kWebManifest = R"({
    "apiVersion": "v1",
    "kind": "Pod",
    "metadata": {
        "name": "web-1",
        "namespace": "team-a",
        "uid": "uid-web-1"
    },
    "spec": {
        "containers": [
            {
                "image": "nginx:1.25",
                "name": "web"
            }
        ],
        "nodeName": "node-1"
    },
    "status": {
        "containerStatuses": [
            {
                "name": "web",
                "ready": true,
                "restartCount": 0
            }
        ],
        "phase": "Running"
    }
}
)";

std::string KubeApiStandIn::PodJson(std::string_view ns, std::string_view name) {
  return fmt::format(
      R"({{"apiVersion":"v1","kind":"Pod",{},"spec":{{"containers":[{{"image":"nginx:1.25","name":"web"}}],"nodeName":"node-1"}},"status":{{"containerStatuses":[{{"name":"web","ready":true,"restartCount":0}}],"phase":"Running"}}}})",
      Meta(ns, name));
}

// Port 0 lets the kernel choose; getsockname reads the chosen port back. Any failure throws before
// a thread starts.
KubeApiStandIn::KubeApiStandIn() {
  listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const int listen_fd = listen_fd_.get();
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 64) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("the kube API stand-in cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The "down" cluster's port stays bound, without a listener, as long as the
  // stand-in lives: connecting is refused, and no other program on the machine
  // can take the port and listen there (a port only released would be handed
  // out again, and kubectl would then wait on whatever answers).
  down_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int down_fd = down_fd_.get();
  sockaddr_in down_addr{};
  down_addr.sin_family = AF_INET;
  down_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  len = sizeof down_addr;
  if (down_fd < 0 ||
      ::bind(down_fd, reinterpret_cast<sockaddr*>(&down_addr), sizeof down_addr) != 0 ||
      ::getsockname(down_fd, reinterpret_cast<sockaddr*>(&down_addr), &len) != 0) {
    throw std::runtime_error("the kube API stand-in cannot hold a closed port on 127.0.0.1");
  }
  down_port_ = ntohs(down_addr.sin_port);
  // Started last, once both ports are known, because Serve and Answer read listen_fd_ and port_.
  acceptor_ = std::thread([this] { Serve(); });
}

KubeApiStandIn::~KubeApiStandIn() {
  // Set before the shutdown so Serve, seeing accept fail, knows to return instead of treating it
  // as an error.
  stopping_ = true;
  ::shutdown(listen_fd_.get(), SHUT_RDWR);
  // Joined before taking handlers_, so no handler can be added after the swap.
  acceptor_.join();
  listen_fd_.reset();
  down_fd_.reset();
  std::vector<std::thread> handlers;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Swapped out under the lock but joined outside it, since running handlers take mu_
    // themselves. Handlers check stopping_ every 100 ms while reading and every 20 ms while
    // delayed, so the joins end soon.
    handlers.swap(handlers_);
  }
  for (std::thread& t : handlers) t.join();
}

std::string KubeApiStandIn::url() const { return fmt::format("http://127.0.0.1:{}", port_); }
std::string KubeApiStandIn::downURL() const {
  return fmt::format("http://127.0.0.1:{}", down_port_);
}

void KubeApiStandIn::Refuse(std::string path) {
  std::lock_guard<std::mutex> l(mu_);
  // Only the path's presence is checked when answering; calling again for a path changes nothing.
  refused_[std::move(path)] = 403;
}

void KubeApiStandIn::Delay(std::string path, std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> l(mu_);
  // A later call for the same path replaces the earlier delay.
  delayed_[std::move(path)] = d;
}

std::vector<std::string> KubeApiStandIn::Requests() {
  std::lock_guard<std::mutex> l(mu_);
  // Returns a copy, so the test can read it while handlers keep appending.
  return requests_;
}

// The user has an empty entry, so no credentials are configured; {{}} prints as {}.
std::string KubeApiStandIn::Kubeconfig() const {
  return fmt::format(R"(apiVersion: v1
kind: Config
clusters:
- name: standin
  cluster:
    server: {}
- name: down
  cluster:
    server: {}
contexts:
- name: standin
  context:
    cluster: standin
    user: tester
- name: down
  context:
    cluster: down
    user: tester
current-context: standin
users:
- name: tester
  user: {{}}
)",
                     url(), downURL());
}

void KubeApiStandIn::Serve() {
  for (;;) {
    util::UniqueFd fd(util::RetryOnEintr(
        [&] { return ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC); }));
    if (!fd.valid()) {
      if (Stopping()) return;
      if (errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> l(mu_);
    // The handler owns the moved descriptor, which closes when its lambda is destroyed after
    // Answer returns. Handler threads are only joined by the destructor.
    handlers_.emplace_back([this, fd = std::move(fd)] { Answer(fd.get()); });
  }
}

void KubeApiStandIn::Answer(int fd) {
  // One request per connection: the reply closes it.
  std::string head;
  char buf[4096];
  // Reads only up to the blank line after the headers; any body is not read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) {
      if (Stopping()) return;
      continue;
    }
    const ssize_t n = util::RetryOnEintr([&] { return ::recv(fd, buf, sizeof buf, 0); });
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // Example: "GET /api/v1/pods?limit=500 HTTP/1.1" gives method "GET" and, after the query is cut,
  // path "/api/v1/pods".
  const size_t sp1 = head.find(' ');
  const size_t sp2 = head.find(' ', sp1 + 1);
  const std::string method = head.substr(0, sp1);
  std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  path = path.substr(0, path.find('?'));

  std::chrono::milliseconds delay{0};
  bool refused = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Logged before any delay, so a test sees the request while it is still being held.
    requests_.push_back(method + " " + path);
    if (auto it = delayed_.find(path); it != delayed_.end()) delay = it->second;
    refused = refused_.count(path) > 0;
  }
  // A delay stands for a server that does not answer: it need only be at least
  // this long, so a slow machine cannot fail it. Looked at in steps for a stop.
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (Stopping()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The method is checked first, so a non-GET gets 405 even on a refused path; a refused path gets
  // 403 even where Route would answer 404.
  Reply reply =
      method != "GET" ? Reply{405, Status(405, "MethodNotAllowed", "the stand-in only reads")}
      : refused       ? Reply{403, Status(403, "Forbidden",
                                          fmt::format("the stand-in refuses {} to user tester", path))}
                      : Route(path, port_);
  const char* reason = reply.code == 200 ? "OK" : reply.code == 403 ? "Forbidden" : "Not Found";
  SendAll(
      fd,
      fmt::format(
          "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
          "close\r\n\r\n{}",
          reply.code, reason, reply.body.size(), reply.body));
}

}  // namespace itest
