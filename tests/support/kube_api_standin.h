// A loopback stand-in for a cluster's API server, for running the real kubectl
// in tests: discovery, namespaces, nodes, pods, config maps, secrets and
// deployments of a small fixed cluster over plain HTTP on 127.0.0.1. A path
// can be made to answer 403 or to wait before it answers.
#ifndef QUORVANE_TESTS_SUPPORT_KUBE_API_STANDIN_H_
#define QUORVANE_TESTS_SUPPORT_KUBE_API_STANDIN_H_

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/fd.h"

namespace itest {

class KubeApiStandIn {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  KubeApiStandIn();
  ~KubeApiStandIn();  // stops answering; waiting requests are let go
  KubeApiStandIn(const KubeApiStandIn&) = delete;
  KubeApiStandIn& operator=(const KubeApiStandIn&) = delete;

  std::string url() const;  // http://127.0.0.1:<port>
  // The "down" context's server: a loopback port held bound without a listener,
  // so that connecting to it is refused for as long as the stand-in lives.
  std::string downURL() const;

  // Requests for `path` (no query) answer 403 Forbidden, as for a denied RBAC rule.
  void Refuse(std::string path);
  // Requests for `path` wait `d` (or until the stand-in stops) before they answer.
  void Delay(std::string path, std::chrono::milliseconds d);
  // "GET /api/v1/namespaces" for each request so far, query left off.
  std::vector<std::string> Requests();

  // A kubeconfig with the contexts "standin" (this server) and "down"
  // (downURL()), and no credentials.
  std::string Kubeconfig() const;

  // The fixture, as kubectl shows it: namespaces "default" and "team-a"; in
  // "team-a" the pods "db-0" and "web-1", the config map "settings", the secret
  // "token" and the deployment "web"; the node "node-1".
  static std::string PodJson(std::string_view ns, std::string_view name);
  // What `kubectl get -o json` prints for the pod web-1.
  static const std::string_view kWebManifest;

 private:
  void Serve();
  void Answer(int fd);
  bool Stopping() const { return stopping_.load(); }

  util::UniqueFd listen_fd_;
  int port_ = 0;
  util::UniqueFd down_fd_;
  int down_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> handlers_;
  std::map<std::string, int> refused_;
  std::map<std::string, std::chrono::milliseconds> delayed_;
  std::vector<std::string> requests_;
};

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_KUBE_API_STANDIN_H_
