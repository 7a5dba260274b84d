// The span parser on any bytes. A document it accepts can be walked whole, its
// strings quote back to the same text, and the stream's first-value reader
// finds the same value; one it refuses has more than one value or none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/fuzz_check.h"
#include "util/json.h"
#include "util/json_stream.h"
#include "util/text.h"

namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimJSONSpace(std::string_view s) {
  while (!s.empty() && IsJSONSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsJSONSpace(s.back())) s.remove_suffix(1);
  return s;
}

void CheckString(const json::Value& v) {
  const std::string s = v.str();
  FUZZ_CHECK(util::ValidUtf8(s));
  const std::string quoted = json::Quote(s);  // outlives the document read from it
  util::Result<json::Document> again = json::Document::Parse(quoted);
  FUZZ_CHECK(again.ok() && again->root().is_string() && again->root().str() == s);
}

// Every value, without recursion: a document may nest thousands deep.
void Walk(const json::Value& root) {
  std::vector<json::Value> todo{root};
  while (!todo.empty()) {
    const json::Value v = todo.back();
    todo.pop_back();
    const std::string_view raw = v.raw();
    FUZZ_CHECK(!raw.empty() && TrimJSONSpace(raw) == raw);
    switch (v.type()) {
      case json::Type::kString:
        FUZZ_CHECK(raw.size() >= 2 && raw.front() == '"' && raw.back() == '"');
        CheckString(v);
        break;
      case json::Type::kArray: {
        FUZZ_CHECK(raw.front() == '[' && raw.back() == ']');
        size_t n = 0;
        v.ForEachElement([&](const json::Value& e) {
          todo.push_back(e);
          ++n;
        });
        FUZZ_CHECK(n == v.size() && v.Elements().size() == n);
        break;
      }
      case json::Type::kObject: {
        FUZZ_CHECK(raw.front() == '{' && raw.back() == '}');
        size_t n = 0;
        v.ForEachMember([&](const json::Value::Member& m) {
          FUZZ_CHECK(m.key.is_string());
          FUZZ_CHECK(v.Find(m.key.str()).found());
          todo.push_back(m.key);
          todo.push_back(m.value);
          ++n;
        });
        FUZZ_CHECK(n == v.size() && v.Members().size() == n);
        break;
      }
      default: FUZZ_CHECK(v.size() == 0 && v.str().empty()); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  util::Result<json::Document> doc = json::Document::Parse(text);
  util::Result<json::Document> first = json::ParseFirst(text);
  if (doc.ok()) {
    FUZZ_CHECK(doc->root().raw() == TrimJSONSpace(text));
    FUZZ_CHECK(first.ok() && first->root().raw() == doc->root().raw());
    Walk(doc->root());
  } else if (first.ok()) {
    // The first value was read, so what follows it must be what the parser refused.
    const std::string_view raw = first->root().raw();
    const size_t end = static_cast<size_t>(raw.data() - text.data()) + raw.size();
    FUZZ_CHECK(end <= text.size() && !TrimJSONSpace(text.substr(end)).empty());
  }

  // Any bytes, quoted, read back as one string.
  const std::string quoted = json::Quote(text);
  util::Result<json::Document> string = json::Document::Parse(quoted);
  FUZZ_CHECK(string.ok() && string->root().is_string());
  if (util::ValidUtf8(text)) FUZZ_CHECK(string->root().str() == text);
  return 0;
}
