/*
 * Checks parseMountState and encodeMountState against tables of cases. Accepted documents are
 * compared field by field, and refused ones by the leading part of their error text. Encoded
 * states are matched exactly, then parsed back to confirm the exact bytes survive. The cases show
 * that a bare path keeps every byte, including white space, while white space around a JSON object
 * is trimmed.
 */
#include "drivers/git_driver/mount_state.h"

#include <gtest/gtest.h>

namespace git_driver {
namespace {

// kId64 ends in an uppercase F beside the all-lowercase kId40, so between them both letter cases
// of a hexadecimal id are accepted.
const std::string kId40(40, 'a');
const std::string kId64 = std::string(63, '0') + "F";

// The view reads as "repository" when it is missing, null or empty. Member names match in any
// letter case, unknown members are skipped, and a repeated member keeps its last value ("/b").
TEST(MountState, Parses) {
  const struct {
    std::string doc;
    std::string repository, view, revision;
  } cases[] = {
      {"/work/repo", "/work/repo", "repository", ""},
      // A bare path is every byte: a folder's name may end in white space.
      {"/work/repo \t\n", "/work/repo \t\n", "repository", ""},
      {"/work/repo\u3000", "/work/repo\u3000", "repository", ""},
      {"\n  "
       R"({"repository":"/r "})"
       "\t",
       "/r ", "repository", ""},  // white space around JSON goes
      {R"({"repository":"/r","view":"commits"})", "/r", "commits", ""},
      {R"({"repository":"/r","view":"commit","revision":")" + kId40 + R"("})", "/r", "commit",
       kId40},
      {R"({"repository":"/r","view":"commit","revision":")" + kId64 + R"("})", "/r", "commit",
       kId64},
      {R"({"repository":"/r","extra":[1],"view":null})", "/r", "repository", ""},
      {R"({"Repository":"/r","VIEW":"staged"})", "/r", "staged",
       ""},  // letter case of member names
      {R"({"repository":"/a","repository":"/b"})", "/b", "repository", ""},
      {R"({"repository":"/r","view":""})", "/r", "repository", ""},
  };
  for (const auto& c : cases) {
    auto s = parseMountState(c.doc);
    // ASSERT rather than EXPECT, because the lines after it dereference s, which needs a parsed
    // state.
    ASSERT_TRUE(s.ok()) << c.doc << ": " << s.text();
    EXPECT_EQ(s->Repository, c.repository) << c.doc;
    EXPECT_EQ(s->View, c.view) << c.doc;
    EXPECT_EQ(s->Revision, c.revision) << c.doc;
  }
}

TEST(MountState, Refuses) {
  // One slash plus 4096 bytes is 4097 bytes, one past maxGitPathBytes, which is the count the
  // expected error reports.
  const std::string longPath = "/" + std::string(4096, 'p');
  const struct {
    std::string doc;
    // Each expected text is matched as a prefix. A leading space (" /work/repo") is kept, so that
    // path is not absolute. A JSON array is read as a bare path and refused as relative.
    std::string error;  // a prefix for the JSON reader's own texts
  } cases[] = {
      {"",
       "cannot open a Git repository: expected an absolute repository path or a Git mount state, "
       "received no bytes"},
      {" \n\n ",
       "cannot open a Git repository: expected an absolute repository path or a Git mount state, "
       "received no bytes"},
      {"{}", "invalid Git mount state: expected a non-empty repository path"},
      {"work/repo", "invalid Git repository path \"work/repo\": expected an absolute path"},
      {" /work/repo", "invalid Git repository path \" /work/repo\": expected an absolute path"},
      // The exact bytes must write as the repository's text.
      {R"({"repository":"/x\ufffd","repositoryBytes":"L3n/"})",
       "cannot parse the Git mount state: expected repository, view and optional revision fields, "
       "got "
       "\"{\\\"repository\\\":\\\"/x\\\\ufffd\\\",\\\"repositoryBytes\\\":\\\"L3n/\\\"}\" with "
       "error: member "
       "\"repositoryBytes\" is not the repository path"},
      {R"({"repository":"/x","repositoryBytes":"%%"})",
       "cannot parse the Git mount state: expected repository, view and optional revision fields, "
       "got "
       "\"{\\\"repository\\\":\\\"/x\\\",\\\"repositoryBytes\\\":\\\"%%\\\"}\" with error: cannot "
       "read member "
       "\"repositoryBytes\": illegal base64 data at input byte 0"},
      {"[\"/r\"]", "invalid Git repository path \"[\\\"/r\\\"]\": expected an absolute path"},
      {longPath,
       "invalid Git repository path: received 4097 bytes, but paths are limited to 4096 bytes"},
      {std::string("/r\0x", 4),
       "invalid Git repository path \"/r\\x00x\": paths cannot contain a NUL byte"},
      {R"({"repository":"/r\u0000x"})",
       "invalid Git repository path \"/r\\x00x\": paths cannot contain a NUL byte"},
      {R"({"repository":"/r","view":"commit"})",
       "invalid Git commit revision \"\": expected a 40- or 64-character hexadecimal object id"},
      {R"({"repository":"/r","view":"commit","revision":")" + std::string(39, 'a') + R"("})",
       "invalid Git commit revision \"" + std::string(39, 'a') +
           "\": expected a 40- or 64-character hexadecimal object id"},
      {R"({"repository":"/r","view":"commit","revision":")" + std::string(41, 'a') + R"("})",
       "invalid Git commit revision \"" + std::string(41, 'a') +
           "\": expected a 40- or 64-character hexadecimal object id"},
      {R"({"repository":"/r","view":"commit","revision":")" + std::string(39, 'a') + R"(g"})",
       "invalid Git commit revision \"" + std::string(39, 'a') +
           "g\": expected a 40- or 64-character hexadecimal object id"},
      {R"({"repository":"/r","revision":"abc"})",
       "invalid Git mount state for view \"repository\": revision must be empty, got \"abc\""},
      {R"({"repository":"/r","view":"staged","revision":")" + kId40 + R"("})",
       "invalid Git mount state for view \"staged\": revision must be empty, got \"" + kId40 +
           "\""},
      {R"({"repository":"/r","view":"Commits"})",
       "invalid Git mount state view \"Commits\": expected repository, commits, commit, committed, "
       "uncommitted, "
       "staged, unstaged, untracked or conflicted"},
      {R"({"repository":5})",
       "cannot parse the Git mount state: expected repository, view and optional revision "
       "fields, got \"{\\\"repository\\\":5}\" with error: "},
      {R"({"repository":"/r"}{"repository":"/s"})",
       "cannot parse the Git mount state: expected repository, view and optional revision fields, "
       "got "
       "\"{\\\"repository\\\":\\\"/r\\\"}{\\\"repository\\\":\\\"/s\\\"}\" with error: "},
      {R"({"repository":"/r")",
       "cannot parse the Git mount state: expected repository, view and optional revision fields"},
  };
  for (const auto& c : cases) {
    auto s = parseMountState(c.doc);
    ASSERT_FALSE(s.ok()) << c.doc;
    // substr cuts the actual text to the length of the expected prefix; a shorter actual text
    // stays whole and fails the comparison.
    EXPECT_EQ(s.text().substr(0, c.error.size()), c.error) << c.doc;
    // An expected prefix ending in "error: " stops where the JSON reader's own wording begins. The
    // text must go past it, so some reason follows without its words being pinned.
    if (c.error.ends_with("error: ")) {
      EXPECT_GT(s.text().size(), c.error.size()) << c.doc;
    }
  }
}

TEST(MountState, EncodesCompactlyInMemberOrder) {
  // An explicit "repository" view is still written; only an empty view is left out, as the next
  // case with an empty view shows.
  EXPECT_EQ(encodeMountState({"/r", "repository", ""}),
            R"({"repository":"/r","view":"repository"})");
  EXPECT_EQ(encodeMountState({"/r", "commit", kId40}),
            R"({"repository":"/r","view":"commit","revision":")" + kId40 + R"("})");
  EXPECT_EQ(encodeMountState({"/a<b>&c", "", ""}), R"({"repository":"/a\u003cb\u003e\u0026c"})");
  // A path that is not UTF-8 goes whole beside the text that JSON can hold.
  EXPECT_EQ(encodeMountState({"/bad\xff", "", ""}),
            R"({"repository":"/bad\ufffd","repositoryBytes":"L2JhZP8="})");
  // A real U+FFFD in valid UTF-8 is kept as text, with no repositoryBytes member. This differs
  // from "/bad\xff", whose invalid byte becomes U+FFFD and needs the base64 copy.
  EXPECT_EQ(encodeMountState({"/ok\ufffd", "", ""}), "{\"repository\":\"/ok\ufffd\"}");
  // What is written reads back as the same state, byte for byte.
  for (const std::string& repo :
       {std::string("/x y/\"q\" "), std::string("/caf\xe9/\xff\xfe\ufffd")}) {
    // The first path tests quotes and a trailing space. The second mixes invalid bytes with a
    // genuine U+FFFD, so only the repositoryBytes member can bring its exact bytes back.
    auto back = parseMountState(encodeMountState({repo, "commit", kId64}));
    ASSERT_TRUE(back.ok()) << back.text();
    // The repository must come back byte for byte, not just as the text JSON could hold.
    EXPECT_EQ(back->Repository, repo);
    EXPECT_EQ(back->Revision, kId64);
  }
}

}  // namespace
}  // namespace git_driver
