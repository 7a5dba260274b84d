// base64 of 64 MiB each way, beside a naive one-character-at-a-time codec.
// Throughput is counted in plain bytes for both directions.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "util/base64.h"

namespace {

// 64 << 20 is 67108864, 1 more than a multiple of 3, so the encoding is 89478488 characters with
// two '=' at the end.
constexpr size_t kSize = 64 << 20;

// Built once on first call and shared by every benchmark; the fixed seed makes the bytes the same
// on every run.
const std::string& Plain() {
  static const std::string data = [] {
    std::string s(kSize, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : s) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    return s;
  }();
  return data;
}

// Plain as the library encodes it, made once: the reference encoder's expected text and every
// decoder's input.
const std::string& Encoded() {
  static const std::string text = base64::Encode(Plain());
  return text;
}

// The naive reference: one character per step, appended one at a time.
namespace naive {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character leaves whenever 6 bits wait, so at most 13 bits are pending and bits shifted off the
// top of the word are never needed.
void Encode(const std::string& in, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int nbits = 0;
  for (unsigned char c : in) {
    bits = (bits << 8) | c;
    nbits += 8;
    while (nbits >= 6) {
      nbits -= 6;
      out->push_back(kAlphabet[(bits >> nbits) & 63]);
    }
  }
  // The 2 or 4 leftover bits become the top of one last character; for Plain's 1 spare byte, 8
  // bits give one character, the 2 left give another, then two '=' pad to 4.
  if (nbits > 0) out->push_back(kAlphabet[(bits << (6 - nbits)) & 63]);
  while (out->size() % 4 != 0) out->push_back('=');
}

// Padding and line breaks are skipped; any other byte outside the alphabet returns false, leaving
// the bytes decoded so far in out.
bool Decode(const std::string& in, std::string* out) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
  }();
  out->clear();
  uint32_t bits = 0;
  int nbits = 0;
  for (unsigned char c : in) {
    if (c == '=' || c == '\r' || c == '\n') continue;
    int v = table[c];
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    nbits += 6;
    // A byte is emitted as soon as 8 bits wait; the 2 or 4 bits left after the last character are
    // padding and are dropped.
    if (nbits >= 8) {
      nbits -= 8;
      out->push_back(static_cast<char>(bits >> nbits));
    }
  }
  return true;
}

}  // namespace naive

// The codecs write into one buffer kept across iterations, so that the first
// touch of fresh pages (costly on some virtual machines) is left out; the
// *Alloc runs include it.
void BM_Encode(benchmark::State& state) {
  const std::string& in = Plain();
  std::string out;
  base64::EncodeTo(in, &out);  // touches the buffer's pages outside the timing
  for (auto _ : state) {
    // clear keeps the capacity, so each iteration writes into pages already touched.
    out.clear();
    base64::EncodeTo(in, &out);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts plain bytes, so ten iterations report 671088640 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_EncodeAlloc(benchmark::State& state) {
  const std::string& in = Plain();
  for (auto _ : state) {
    // A fresh string each iteration, so allocation and first page touches are timed.
    std::string out = base64::Encode(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_NaiveReferenceEncode(benchmark::State& state) {
  const std::string& in = Plain();
  std::string out;
  naive::Encode(in, &out);  // also touches the buffer's pages outside the timing
  // A mismatch marks the run failed before anything is timed.
  if (out != Encoded()) state.SkipWithError("reference disagrees");
  for (auto _ : state) {
    naive::Encode(in, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Decode(benchmark::State& state) {
  const std::string& in = Encoded();
  // The untimed DecodeTo that follows sizes this buffer and touches its pages, as in BM_Encode;
  // its status is dropped because each timed call is checked.
  std::string out;
  (void)base64::DecodeTo(in, &out);
  for (auto _ : state) {
    out.clear();
    if (!base64::DecodeTo(in, &out).ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Only the last iteration's output is compared, after timing ends.
  if (out != Plain()) state.SkipWithError("decode disagrees");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_DecodeAlloc(benchmark::State& state) {
  const std::string& in = Encoded();
  for (auto _ : state) {
    auto out = base64::Decode(in);
    if (!out.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_NaiveReferenceDecode(benchmark::State& state) {
  const std::string& in = Encoded();
  std::string out;
  naive::Decode(in, &out);
  for (auto _ : state) {
    if (!naive::Decode(in, &out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != Plain()) state.SkipWithError("reference disagrees");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAlloc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveReferenceEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAlloc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveReferenceDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
