// verify_sidecar_file (one 128 KiB read pass: SHA-256 and the minisign BLAKE2b hash) on a large
// file, and the coreutils tools on the same file. Not a test: run with bench/run.sh component.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "sidecar_component/integrity.h"

namespace {

namespace fs = std::filesystem;
using brivane::component::verify_sidecar_file_with_key;

fs::path dir = "/tmp/brivane-bench-component";
fs::path keys;
uint64_t size_mib = 256;
fs::path file;
std::string digest;
std::string signature;
std::string public_key;
std::map<std::string, double> best_seconds;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

void prepare() {
  fs::create_directories(dir);
  file = dir / ("sidecar-" + std::to_string(size_mib) + "m.bin");
  if (!fs::exists(file) || fs::file_size(file) != size_mib << 20) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(1);
    std::string chunk(1 << 20, '\0');
    for (uint64_t i = 0; i < size_mib; ++i) {
      for (size_t j = 0; j < chunk.size(); j += 8) {
        uint64_t v = random();
        std::memcpy(chunk.data() + j, &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  fs::path sig = file.string() + ".minisig";
  std::string sign = "minisign -S -s '" + (keys / "test.key").string() + "' -m '" + file.string() + "' -x '" +
                     sig.string() + "' </dev/null >/dev/null";
  if (std::system(sign.c_str()) != 0) {
    std::cerr << "minisign failed\n";
    std::exit(1);
  }
  signature = capture("base64 -w0 '" + sig.string() + "'");
  public_key = slurp(keys / "test.pub.b64");
  digest = capture("sha256sum '" + file.string() + "'").substr(0, 64);
}

void record(benchmark::State& state, const std::string& name, double seconds) {
  state.SetIterationTime(seconds);
  auto it = best_seconds.find(name);
  if (it == best_seconds.end() || seconds < it->second) best_seconds[name] = seconds;
}

template <class F>
double timed(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VerifySidecarFile(benchmark::State& state) {
  for (auto _ : state) {
    double s = timed([] {
      auto r = verify_sidecar_file_with_key(file, digest, signature, public_key);
      if (!r.ok()) {
        std::cerr << r.error() << "\n";
        std::exit(1);
      }
    });
    record(state, "verify", s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (size_mib << 20)));
}

void run_tool(benchmark::State& state, const char* tool) {
  std::string command = std::string(tool) + " '" + file.string() + "' >/dev/null";
  for (auto _ : state) {
    double s = timed([&] {
      if (std::system(command.c_str()) != 0) std::exit(1);
    });
    record(state, tool, s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (size_mib << 20)));
}
void BM_Sha256sum(benchmark::State& state) { run_tool(state, "sha256sum"); }
void BM_B2sum(benchmark::State& state) { run_tool(state, "b2sum"); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--dir=")) dir = a.substr(6);
    if (a.starts_with("--size-mib=")) size_mib = std::stoull(a.substr(11));
    if (a.starts_with("--keys=")) keys = a.substr(7);
  }
  benchmark::Initialize(&argc, argv);
  prepare();
  benchmark::RegisterBenchmark("verify_sidecar_file", BM_VerifySidecarFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sha256sum", BM_Sha256sum)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("b2sum", BM_B2sum)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double v = best_seconds["verify"], s = best_seconds["sha256sum"], b = best_seconds["b2sum"];
  std::printf("\nbest of 5 on %llu MiB: verify %.3f s, sha256sum %.3f s, b2sum %.3f s, sha256sum+b2sum %.3f s\n",
              static_cast<unsigned long long>(size_mib), v, s, b, s + b);
  std::printf("verify / sha256sum = %.2f (target <= 1), verify / (sha256sum + b2sum) = %.2f\n", v / s, v / (s + b));
  return 0;
}
