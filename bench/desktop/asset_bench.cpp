// Per-request cost of answering the web view from the embedded table.
//
// Resolve/<page>/threads:N   the shell's whole path: URL -> key -> lookup ->
//                            streaming decompression into a fresh buffer ->
//                            content type, N requests at once
// BrotliOneShot/<page>       baseline: the same compressed bytes decoded in
//                            one call into a buffer of the right size (what
//                            `brotli -d` does, minus file I/O)
// Pages: the entry page, the file of median size, the largest file. The
// closing lines give each median as a ratio to its baseline.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "asset/asset_server.h"

namespace {

struct Page {
  std::string name, url;
  const kv::asset::AssetEntry* entry = nullptr;
  std::size_t raw_size = 0;
};

// The entry page, the file of median size and the largest file: the cost
// per request must hold at every size.
std::vector<Page>& pages() {
  static std::vector<Page> list = [] {
    const auto& table = kv::asset::embedded_table();
    std::vector<Page> out;
    auto page = [](const char* name, const kv::asset::AssetEntry& e) {
      return Page{name, "kv://localhost" + std::string(e.path_view()), &e, e.raw_len};
    };
    if (const auto* entry = table.find("/dozezevud.html")) out.push_back(page("entry", *entry));
    std::vector<const kv::asset::AssetEntry*> by_size;
    for (const auto& e : table.entries) by_size.push_back(&e);
    std::sort(by_size.begin(), by_size.end(), [](auto* a, auto* b) { return a->raw_len < b->raw_len; });
    if (!out.empty() && !by_size.empty()) {
      out.push_back(page("median", *by_size[by_size.size() / 2]));
      out.push_back(page("largest", *by_size.back()));
    }
    return out;
  }();
  return list;
}

void resolve_bench(benchmark::State& state, const Page* page) {
  const auto& table = kv::asset::embedded_table();
  for (auto _ : state) {
    auto r = kv::asset::resolve(table, page->url);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page->raw_size));
  state.SetItemsProcessed(state.iterations());
}

void one_shot_bench(benchmark::State& state, const Page* page) {
  std::string out(page->raw_size, '\0');
  for (auto _ : state) {
    std::size_t size = out.size();
    auto status = BrotliDecoderDecompress(page->entry->data_len,
                                          reinterpret_cast<const uint8_t*>(page->entry->data), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page->raw_size));
  state.SetItemsProcessed(state.iterations());
}

// Keeps the median of every run for the ratio lines.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ns, median_cpu_ns, median_per_second;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        std::string key = run.run_name.function_name + "#" + std::to_string(run.threads);
        median_ns[key] = run.GetAdjustedRealTime();
        median_cpu_ns[key] = run.GetAdjustedCPUTime();
        if (auto c = run.counters.find("items_per_second"); c != run.counters.end())
          median_per_second[key] = c->second.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (pages().empty()) {
    std::fprintf(stderr, "kv_desktop_bench: the embedded table has no /dozezevud.html\n");
    return 1;
  }
  for (const Page& page : pages()) {
    std::printf("%s: %s, %zu bytes compressed, %zu bytes served\n", page.name.c_str(), page.url.c_str(),
                page.entry->data_len, page.raw_size);
    benchmark::RegisterBenchmark(("BrotliOneShot/" + page.name).c_str(), one_shot_bench, &page)
        ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
    benchmark::RegisterBenchmark(("Resolve/" + page.name).c_str(), resolve_bench, &page)
        ->Threads(1)->Threads(2)->Threads(8)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nmedians; time per request = concurrent requests / throughput; ratio = that time over a\n"
              "one-shot Brotli decode of the same bytes on one thread:\n");
  for (const Page& page : pages()) {
    auto base = reporter.median_per_second.find("BrotliOneShot/" + page.name + "#1");
    if (base == reporter.median_per_second.end() || base->second <= 0) continue;
    double base_us = 1e6 / base->second;
    for (int threads : {1, 2, 8}) {
      auto it = reporter.median_per_second.find("Resolve/" + page.name + "#" + std::to_string(threads));
      if (it == reporter.median_per_second.end() || it->second <= 0) continue;
      double per_request_us = threads * 1e6 / it->second;
      std::printf("  %-8s %d concurrent: %9.1f us/request, %8.0f requests/s, %7.1f MB/s served"
                  " (one-shot decode %8.1f us), ratio %.2f\n",
                  page.name.c_str(), threads, per_request_us, it->second, it->second * page.raw_size / 1e6,
                  base_us, per_request_us / base_us);
    }
    // CPU time does not count waiting for a core, so it holds on a busy machine.
    double cpu = reporter.median_cpu_ns["Resolve/" + page.name + "#1"];
    double base_cpu = reporter.median_cpu_ns["BrotliOneShot/" + page.name + "#1"];
    if (cpu > 0 && base_cpu > 0)
      std::printf("  %-8s CPU time per request: %.1f us (one-shot decode %.1f us), ratio %.2f\n", page.name.c_str(),
                  cpu / 1e3, base_cpu / 1e3, cpu / base_cpu);
  }
  return 0;
}
