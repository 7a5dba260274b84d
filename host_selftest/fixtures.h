// The contents of the -test run's fixtures, shared by the set-up, the fake
// kubectl and the checks that compare against them.
#ifndef QUORVANE_HOST_SELFTEST_FIXTURES_H_
#define QUORVANE_HOST_SELFTEST_FIXTURES_H_

#include <string_view>

namespace host_selftest {

// Sample links all point into a domain reserved for documentation.
inline constexpr std::string_view kNoteURL = "https://example.com/path";
inline constexpr std::string_view kNoteText = "visit https://example.com/path for quorvane\n";
inline constexpr std::string_view kInnerText = "inner https://example.com/inner\n";
inline constexpr std::string_view kDeepText = "deep https://example.com/deep\n";

inline constexpr std::string_view kSelectedKubeconfig = "apiVersion: v1\nkind: Config\n";

// A made-up API group under a top-level domain reserved for testing.
inline constexpr std::string_view kTestAPIGroup = "quorvane.test";
inline constexpr std::string_view kWidgetType = "widgets.quorvane.test";

inline constexpr std::string_view kPodDocsURL = "https://example.com/pod-docs";
// One line of compact JSON, printed by the fake kubectl without a newline.
inline constexpr std::string_view kPodManifest =
    R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"quorvane-pod","annotations":{"docs":")"
    "https://example.com/pod-docs"
    R"("}},"spec":{"nodeName":"quorvane-node","containers":[{"image":"quorvane/pod:latest","name":"main"}]},)"
    R"("status":{"phase":"Running","podIP":")"
    "10.244.0.7"
    R"(","containerStatuses":[{"name":"main","ready":true,"restartCount":2}]}})";

}  // namespace host_selftest

#endif  // QUORVANE_HOST_SELFTEST_FIXTURES_H_
