// The JSON layer's parser beside RapidJSON's on the same 64 MiB document, and
// the writer's string escaping.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <random>
#include <string>

#include "util/json.h"

namespace {

// A lower bound: MixedDocument stops after the record that passes it, so throughput uses the
// document's real size.
constexpr size_t kDocSize = 64 << 20;

// Words that make strings: plain, escaped, and non-ASCII.
const char* const kWords[] = {"alpha",
                              "beta",
                              "gamma",
                              "delta\\n",
                              "quote\\\"d",
                              "caf\xc3\xa9",
                              "\xe4\xb8\x96\xe7\x95\x8c",
                              "tab\\t",
                              "\\u00e9t\\u00e9",
                              "path/to/file",
                              "\xf0\x9f\x98\x80",
                              "longer-word-with-dashes"};

// A JSON string of `words` entries from kWords joined by spaces; zero words gives the empty string
// "".
std::string Text(std::mt19937_64& rng, int words) {
  std::string s = "\"";
  for (int i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s + "\"";
}

// One of four forms chosen by rng() % 4, such as 42, -123456, 417.86 or 3.5e-120, covering
// integers, negatives, fractions and exponents.
std::string Number(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return std::to_string(rng() % 100000);
    case 1: return "-" + std::to_string(rng() % 1000000000000);
    case 2: return std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100000);
    default:
      return std::to_string(rng() % 10) + ".5e" + (rng() % 2 ? "+" : "-") +
             std::to_string(rng() % 300);
  }
}

// An array of records with nested objects and arrays, strings and numbers.
const std::string& MixedDocument() {
  // Seed 42 makes the document the same from run to run, so both parsers read identical text.
  static const std::string doc = [] {
    std::mt19937_64 rng(42);
    std::string s = "[";
    // Size is checked before each record, so the last one overshoots kDocSize by up to a record.
    while (s.size() < kDocSize) {
      // size() > 1 means a record already follows the opening bracket, so the separator goes
      // before every record but the first.
      if (s.size() > 1) s += ",\n";
      s += "{\"id\":" + std::to_string(rng() % 10000000) + ",\"name\":" + Text(rng, 1 + rng() % 3) +
           ",\"score\":" + Number(rng) + ",\"ok\":" + (rng() % 2 ? "true" : "false") +
           ",\"parent\":null" + ",\"tags\":[";
      // Zero to four tags and, below, zero to seven numbers, so empty arrays occur too.
      for (int i = 0, n = rng() % 5; i < n; ++i) s += (i ? "," : "") + Text(rng, 1);
      s += "],\"values\":[";
      for (int i = 0, n = rng() % 8; i < n; ++i) s += (i ? ", " : "") + Number(rng);
      s += "],\"meta\":{\"kind\":" + Text(rng, 1) + ",\"size\":" + Number(rng) +
           ",\"note\":" + Text(rng, rng() % 12) + ",\"matrix\":[[1,2],[3,4]]}}";
    }
    return s + "]";
  }();
  return doc;
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& doc = MixedDocument();
  for (auto _ : state) {
    util::Result<json::Document> d = json::Document::Parse(doc);
    if (!d.ok()) state.SkipWithError(d.text().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParse(benchmark::State& state) {
  const std::string& doc = MixedDocument();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);

// Prose with an escape or a non-ASCII character now and then.
std::string LargeText(bool non_ascii) {
  // Seed 7 and a 16 MiB floor; both variants draw the same random sequence and differ only where a
  // non-ASCII word replaces a space.
  std::mt19937_64 rng(7);
  const char* const words[] = {"the",  "quick", "brown", "fox", "jumps",
                               "over", "lazy",  "dog",   "and", "runs"};
  std::string s;
  while (s.size() < (16 << 20)) {
    s += words[rng() % std::size(words)];
    // Out of 64: r = 0 adds a newline, r = 1 characters the writer escapes, r = 2 to 23 a
    // non-ASCII word when asked (22 in 64), the rest a space.
    unsigned r = rng() % 64;
    if (r == 0) s += "\n";
    else if (r == 1) s += " <b> & \"q\" ";
    else if (non_ascii && r < 24) s += r % 2 ? " caf\xc3\xa9 " : " \xe4\xb8\x96\xe7\x95\x8c ";
    else s += ' ';
  }
  return s;
}

void BM_AppendString(benchmark::State& state) {
  const std::string text = LargeText(state.range(0) != 0);
  std::string out;
  for (auto _ : state) {
    // clear keeps the capacity, so after the first iteration only escaping, not growth, is timed.
    out.clear();
    json::AppendString(&out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
// Two runs, labelled non_ascii:0 and non_ascii:1, reach LargeText through state.range(0).
BENCHMARK(BM_AppendString)->ArgName("non_ascii")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
