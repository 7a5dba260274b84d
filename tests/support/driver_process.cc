/*
 * Starts the built executable as a child with piped standard streams and talks to it in
 * newline-ended JSON. Send writes requests, while Next, RangeReply and Listing all pull from one
 * stream reader on stdout, so each takes whatever value comes next. Wait closes stdin, drains
 * stderr and reaps the child once, and the destructor calls it. TempDir makes a fresh directory
 * and removes its tree when destroyed.
 */
#include "tests/support/driver_process.h"

#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "util/base64.h"
#include "util/fd.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/process.h"

namespace itest {
// Keeps each inherited entry whose name is not a key of `changes`, then appends the changes that
// carry a value, so a nullopt key drops the variable. For example, {FOO:"1", BAR:nullopt} over
// FOO=0 BAR=2 HOME=/h gives HOME=/h FOO=1.
std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv = *e;
    if (!changes.count(std::string(kv.substr(0, kv.find('='))))) out.emplace_back(kv);
  }
  for (const auto& [k, v] : changes) {
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

DriverProcess::DriverProcess(const std::vector<std::string>& args, const DriverOptions& opt) {
  // A runner, when given, comes first, so argv[0] (the program spawned) is the runner and
  // QUORVANE_BIN becomes one of its arguments.
  std::vector<std::string> argv = opt.runner;
  argv.push_back(QUORVANE_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options po;
  po.dir = opt.cwd;
  po.env = EnvironmentWith(opt.env);
  po.err = process::Stream::kPipe;
  auto child = process::Spawn(argv[0], argv, po);
  if (!child.ok())
    throw std::runtime_error("cannot start " + std::string(QUORVANE_BIN) + ": " + child.text());
  pid_ = child->pid;
  in_.reset(child->in);
  out_.reset(child->out);
  err_.reset(child->err);
  reader_ = std::make_unique<json::StreamReader>(out_.get());
}

DriverProcess::~DriverProcess() {
  try {
    Wait();
  } catch (...) {  // only out of memory; the child is left to the test runner
  }
}

void DriverProcess::Send(std::string_view json_line) {
  std::string line(json_line);
  line += '\n';
  // A failure means the driver is gone; its output tells the test why.
  (void)util::WriteAll(in_.get(), line);
}

void DriverProcess::SendDocument(std::string_view document) {
  Send(std::string(R"({"data":")") + base64::Encode(document) + R"(","size":)" +
       std::to_string(document.size()) + "}");
}

util::Result<std::string> DriverProcess::Next() {
  auto doc = reader_->Next();
  if (!doc.ok()) return doc.error();
  return std::string((*doc)->text());
}

util::Result<std::string> DriverProcess::Range(std::string_view child, int64_t offset,
                                               int64_t length) {
  auto reply = RangeReply(child, offset, length);
  if (!reply.ok()) return reply.error();
  return std::move(reply->bytes);
}

util::Result<DriverProcess::Reply> DriverProcess::RangeReply(std::string_view child, int64_t offset,
                                                             int64_t length,
                                                             std::string_view version) {
  // Request and reply are paired by order alone: the next value read is taken as this request's
  // answer.
  Send(driverlib::EncodeRangeReq(
      {"range", offset, length, std::string(child), std::string(version)}));
  auto doc = reader_->Next();
  if (!doc.ok()) return doc.error();
  driverlib::RangeResp resp;
  if (util::Status s = driverlib::DecodeRangeResp((*doc)->root(), &resp); !s.ok()) return s.error();
  auto bytes = base64::Decode(resp.data);
  if (!bytes.ok()) return bytes.error();
  return Reply{std::move(*bytes), std::move(resp.version), std::move(resp.error)};
}

util::Result<std::vector<driverlib::Resource>> DriverProcess::Listing() {
  for (;;) {
    auto doc = reader_->Next();
    if (!doc.ok()) return doc.error();
    json::Value root = (*doc)->root();
    // Values carrying a cmd member are skipped, so the first other value is decoded as the
    // listing.
    if (root.is_object() && root.Find("cmd").found()) continue;  // the document request
    std::vector<driverlib::Resource> rows;
    if (util::Status s = driverlib::DecodeResourcesMsg(root, &rows); !s.ok()) return s.error();
    return rows;
  }
}

int DriverProcess::Wait() {
  if (waited_) return status_;
  waited_ = true;
  // Closing stdin tells the driver its input ended. Stderr is then read to its end before reaping,
  // so the child can finish writing without blocking on a full pipe.
  in_.reset();
  (void)util::ReadAll(err_.get(), &stderr_);  // what came before a failure is still told
  err_.reset();
  out_.reset();
  auto st = process::Wait(pid_);
  // A normal exit gives its code, death by signal 9 gives 137, and a failed wait gives -1.
  status_ = !st.ok() ? -1 : st->signal != 0 ? 128 + st->signal : st->code;
  return status_;
}

const std::string& DriverProcess::Stderr() {
  Wait();
  return stderr_;
}

TempDir::TempDir() {
  std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                     "/quorvane-test-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl then holds the created path.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  ::nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        (void)::remove(p);  // what cannot go stays; the rest is still removed
        return 0;
      },
      64, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Mkdir(std::string_view rel) {
  std::string full = path_;
  // Creates each prefix in turn, so "a/b" makes path/a, then path/a/b. mkdir's result is not
  // checked, so a folder that already exists is simply kept.
  for (std::string_view rest = rel; !rest.empty();) {
    size_t slash = rest.find('/');
    full += "/";
    full += rest.substr(0, slash);
    ::mkdir(full.c_str(), 0755);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return full;
}

std::string TempDir::Write(std::string_view rel, std::string_view content) {
  size_t slash = rel.rfind('/');
  // Parents are made only when rel holds a slash: "a/b/c.txt" makes a/b before the file is
  // written.
  if (slash != std::string_view::npos) Mkdir(rel.substr(0, slash));
  std::string full = path_ + "/" + std::string(rel);
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

}  // namespace itest
