/*
 * Builds a shell script that answers as kubectl. Each On call saves the canned stdout and stderr
 * to numbered files, adds a case pattern and rewrites the whole script. Each run of the script
 * appends its arguments and its KUBECONFIG view to two log files, which Calls and Kubeconfigs read
 * back one line at a time.
 */
#include "tests/support/fake_kubectl.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace itest {
namespace {

// A text as one single-quoted shell word.
std::string ShellQuote(std::string_view s) {
  // Inside single quotes only the quote itself needs care: it closes the word, adds an escaped
  // quote and reopens, so it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

FakeKubectl::FakeKubectl(TempDir& dir) : dir_(dir), path_(dir.path() + "/bin/kubectl") {
  dir_.Mkdir("bin");
  dir_.Mkdir("fake-kubectl");
  WriteScript();
}

void FakeKubectl::On(std::string_view args, std::string_view out, int exit_code,
                     std::string_view err, int sleep_seconds) {
  // Numbering the files by answer count keeps an earlier answer's files in place when a new answer
  // for the same arguments is added.
  const int n = ++answers_;
  const std::string out_file = dir_.Write(fmt::format("fake-kubectl/{}.out", n), out);
  const std::string err_file = dir_.Write(fmt::format("fake-kubectl/{}.err", n), err);
  // First, since the shell takes the first case that matches.
  cases_ = fmt::format("  {}) {}cat {}; cat {} >&2; exit {};;\n", ShellQuote(args),
                       sleep_seconds > 0 ? fmt::format("sleep {}; ", sleep_seconds) : "",
                       ShellQuote(out_file), ShellQuote(err_file), exit_code) +
           cases_;
  WriteScript();
}

void FakeKubectl::WriteScript() {
  const std::string log = dir_.path() + "/fake-kubectl/calls";
  const std::string env_log = dir_.path() + "/fake-kubectl/kubeconfigs";
  std::ostringstream s;
  // $* joins the arguments with single blanks, the form On's patterns are written in.
  // ${KUBECONFIG-<unset>} tells an unset variable from an empty one.
  s << "#!/bin/sh\n"
    << "printf '%s\\n' \"$*\" >> " << ShellQuote(log) << "\n"
    << "printf '%s %s\\n' \"${KUBECONFIG-<unset>}\" \"$(env | grep -c '^KUBECONFIG=')\" >> "
    << ShellQuote(env_log) << "\n"
    << "case \"$*\" in\n"
    << cases_ << "  *) echo \"fake kubectl: no answer for: $*\" >&2; exit 1;;\n"
    << "esac\n";
  // Written beside and renamed, so that a call running now never sees half a script.
  const std::string tmp = path_ + ".new";
  std::ofstream(tmp) << s.str();
  ::chmod(tmp.c_str(), 0755);
  std::rename(tmp.c_str(), path_.c_str());
}

std::vector<std::string> FakeKubectl::Calls() const {
  return ReadLines(dir_.path() + "/fake-kubectl/calls");
}

std::vector<std::string> FakeKubectl::Kubeconfigs() const {
  return ReadLines(dir_.path() + "/fake-kubectl/kubeconfigs");
}

}  // namespace itest
