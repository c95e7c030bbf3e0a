// The log pager on a large log file, and tail/grep on the same file for comparison.
// Usage: bench_logs --dir=DIR --size-mib=N [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "local_log/log_page.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using brivane::local_log::LogPageQuery;

const char* const kFileName = "bench.log";
const char* const kNoMatch = "no-such-text-anywhere-42";
fs::path g_file;
uint64_t g_size = 0;

// Entries as the sidecar writes them: one-line steps, some with Chinese text, and error entries
// with a stack of continuation lines.
void generate(const fs::path& file, uint64_t target) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string buf;
  buf.reserve(1 << 20);
  uint64_t written = 0, n = 0;
  const char* levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN"};
  while (written < target) {
    unsigned secs = static_cast<unsigned>(n / 400 % 86400);
    char head[64];
    std::snprintf(head, sizeof head, "2024-05-01 %02u:%02u:%02u ", secs / 3600, secs / 60 % 60, secs % 60);
    buf += head;
    if (n % 97 == 0) {
      buf += "[ERROR] flow invoice step " + std::to_string(n) + " failed: timeout waiting for selector #submit\n";
      for (int k = 0; k < 6; ++k) buf += "    at Page.waitForSelector (flow/invoice.ts:" + std::to_string(100 + k) + ":17)\n";
    } else {
      buf += "[";
      buf += levels[n % 5];
      buf += "] flow invoice step " + std::to_string(n) + " order=O" + std::to_string(100000 + n % 900000) + " buyer ";
      buf += (n % 3 == 0) ? "华东医药有限公司" : "buyer-" + std::to_string(n % 1000);
      buf += " status ok elapsed " + std::to_string(n % 5000) + "ms\n";
    }
    ++n;
    if (buf.size() >= (1 << 20)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      written += buf.size();
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

double child_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs a command with its output to /dev/null; returns its exit status.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

LogPageQuery query(std::optional<uint64_t> cursor = std::nullopt) {
  LogPageQuery q;
  q.file_name = kFileName;
  q.page_size = 100;
  q.cursor = cursor;
  return q;
}

void page(benchmark::State& state, const LogPageQuery& q) {
  size_t items = 0;
  for (auto _ : state) {
    auto r = brivane::local_log::read_log_page(q);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    items = r->items.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["items"] = static_cast<double>(items);
}

void BM_NewestPage(benchmark::State& state) { page(state, query()); }

void BM_DeepPageByCursor(benchmark::State& state) {
  // A cursor from a page in the middle of the file, as the viewer would hold after paging.
  auto mid = brivane::local_log::read_log_page(query(g_size / 2));
  if (!mid.ok() || !mid->next_cursor) {
    state.SkipWithError("no cursor in the middle of the file");
    return;
  }
  page(state, query(*mid->next_cursor));
}

void BM_NoMatchFilterScan(benchmark::State& state) {
  LogPageQuery q = query();
  q.keyword = kNoMatch;
  page(state, q);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void BM_NoMatchLevelAndTimeScan(benchmark::State& state) {
  LogPageQuery q = query();
  q.level = "FATAL";
  q.start_time = "23:59:59";
  page(state, q);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void command(benchmark::State& state, const std::vector<std::string>& args, bool scans_file) {
  double cpu = 0;
  for (auto _ : state) {
    double before = child_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    run(args);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += child_cpu_seconds() - before;
    state.SetIterationTime(elapsed);
  }
  state.counters["child_cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
  if (scans_file) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void BM_TailC65536(benchmark::State& state) { command(state, {"tail", "-c", "65536", g_file.string()}, false); }
void BM_GrepC(benchmark::State& state) { command(state, {"grep", "-c", "-F", kNoMatch, g_file.string()}, true); }

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "/tmp/brivane-bench-logs";
  uint64_t size_mib = 1024;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--dir=", 0) == 0) dir = a.substr(6);
    else if (a.rfind("--size-mib=", 0) == 0) size_mib = std::stoull(a.substr(11));
    else rest.push_back(argv[i]);
  }
  // The pager reads {HOME}/.brivane/auto_playwright/logs.
  setenv("HOME", dir.c_str(), 1);
  setenv("LC_ALL", "C", 1);  // grep at its fastest
  const fs::path logs = brivane::local_log::log_directory(dir);
  fs::create_directories(logs);
  g_file = logs / kFileName;
  const uint64_t target = size_mib << 20;
  std::error_code ec;
  if (!fs::exists(g_file) || fs::file_size(g_file) < target || fs::file_size(g_file) > target + (2 << 20)) {
    std::cerr << "generating " << g_file << " (" << size_mib << " MiB)...\n";
    generate(g_file, target);
  }
  g_size = fs::file_size(g_file);
  std::cerr << "file " << g_file << ": " << g_size << " bytes; warming the page cache\n";
  run({"cat", g_file.string()});

  benchmark::RegisterBenchmark("NewestPage", BM_NewestPage)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("DeepPageByCursor", BM_DeepPageByCursor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("TailC65536", BM_TailC65536)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("NoMatchKeywordScan", BM_NoMatchFilterScan)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("NoMatchLevelTimeScan", BM_NoMatchLevelAndTimeScan)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("GrepC", BM_GrepC)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

  int bargc = static_cast<int>(rest.size());
  benchmark::Initialize(&bargc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
