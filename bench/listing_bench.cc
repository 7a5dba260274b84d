// The host's share of a large listing load: a driver's compact listing of a
// million numbered rows read into a Listing, and the rows written back as the
// reply's JSON in pieces.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/listing.h"
#include "host/listing_reader.h"

namespace {

constexpr int kRows = 1000000;

// The listing as the CSV driver writes it for a million-row document.
const std::string& CompactListing() {
  static const std::string text = [] {
    std::string s = "{\"resources\":[";
    for (int i = 0; i < kRows; ++i) {
      if (i > 0) s += ',';
      s += fmt::format("{{\"name\":\"[{}]\",\"kind\":\"json\",\"size\":{}}}", i, 40 + i % 30);
    }
    return s + "]}\n";
  }();
  return text;
}

void BM_ReadCompactListing(benchmark::State& state) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(tmpfile(), fclose);
  fwrite(CompactListing().data(), 1, CompactListing().size(), file.get());
  fflush(file.get());
  size_t kept = 0;
  for (auto _ : state) {
    lseek(fileno(file.get()), 0, SEEK_SET);
    json::StreamReader in(fileno(file.get()));
    host::Listing rows;
    if (!host::ReadCompactListing(in, &rows)) state.SkipWithError("not taken");
    rows.shrinkToFit();
    kept = rows.memoryBytes();
  }
  state.counters["kept_bytes_per_row"] = static_cast<double>(kept) / kRows;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(CompactListing().size()));
}
BENCHMARK(BM_ReadCompactListing)->Unit(benchmark::kMillisecond);

void BM_WriteListingJSON(benchmark::State& state) {
  host::Listing rows;
  for (int i = 0; i < kRows; ++i) rows.add(fmt::format("[{}]", i), "json", 40 + i % 30);
  rows.shrinkToFit();
  rows.setFirstId(12);
  for (auto _ : state) {
    size_t bytes = 0;
    rows.writeJSON(host::Listing::kReplyPieceBytes, [&](std::string_view piece) {
      bytes += piece.size();
      benchmark::DoNotOptimize(piece.data());
      return true;
    });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rows.jsonSize()));
}
BENCHMARK(BM_WriteListingJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
