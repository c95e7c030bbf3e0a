// brivane-socket-flood SOCKET KIND LINES [THREADS [PATIENCE_MS]]: sends one-line requests to the
// program listening on its single-instance socket SOCKET from THREADS threads (default 8), each on
// a connection of its own as later starts and tests make them, each waiting for its answer; KIND
// "hand-over" (a later start's arguments) or "seam:NAME" (a local build's seam request). Stops
// after LINES lines in all, or (LINES 0) once the program no longer takes connections. As a later
// start does, a request tries again (on a new connection) while it has no answer, for PATIENCE_MS
// (default 5000, a later start's 5 s) from its first try: the program closes a connection whose
// line has not come within its deadline (a sender the machine held between its connecting and its
// sending), and a request is lost only when no line of it went for that long (the program has
// gone, or took no connection of it). Prints "flowing" once 100 requests have had their answer,
// and at the end one JSON line: {"lines": requests whose line went, "answered": those with an
// answer, "retried": tries whose connection failed or was closed before the line went,
// "unanswered": tries whose line went but that were closed without an answer, "gave_up": requests
// no line of which went in time (each ends its thread), "longest_ms": the longest a request took
// from its first try to its answer, "ms": time taken}.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "shell/single_instance.h"

int main(int argc, char** argv) {
  using brivane::Json;
  if (argc < 4) {
    std::cerr << "usage: brivane-socket-flood SOCKET hand-over|seam:NAME LINES [THREADS [PATIENCE_MS]]" << std::endl;
    return 2;
  }
  const std::string socket = argv[1];
  const std::string_view kind = argv[2];
  const long long lines = std::atoll(argv[3]);
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  const std::chrono::milliseconds patience(argc > 5 ? std::atoll(argv[5]) : 5000);
  std::string line;
  if (kind == "hand-over") {
    line = brivane::json::to_compact(Json{{"args", {"brivane", "--flood"}}, {"cwd", "/"}});
  } else if (kind.starts_with("seam:")) {
    line = brivane::json::to_compact(Json{{"seam", std::string(kind.substr(5))}});
  } else {
    std::cerr << "unknown kind: " << kind << std::endl;
    return 2;
  }
  line += "\n";

  std::atomic<long long> taken{0}, sent{0}, answered{0}, retried{0}, unanswered{0}, gave_up{0}, longest_ms{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&] {
      while (lines == 0 || taken.fetch_add(1) < lines) {
        const auto first_try = std::chrono::steady_clock::now();
        const auto until = first_try + patience;
        bool went = false, taken_up = false;
        for (bool first = true;; first = false) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
          if (left <= 0) break;
          if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          const auto reply = brivane::shell::SingleInstance::send(socket, line, static_cast<int>(left));
          if (reply.ok() && !reply.value().empty()) {
            taken_up = true;
            break;
          }
          went = went || reply.ok();
          ++(reply.ok() ? unanswered : retried);
        }
        // No line of it went in time (connecting included): the program has gone.
        if (!taken_up && !went) {
          ++gave_up;
          break;
        }
        if (taken_up) {
          const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_try).count();
          for (long long was = longest_ms.load(); took > was && !longest_ms.compare_exchange_weak(was, took);) {
          }
        }
        ++sent;
        if (taken_up && ++answered == 100) std::cout << "flowing" << std::endl;
      }
    });
  }
  for (auto& s : senders) s.join();
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::cout << brivane::json::to_compact(Json{{"lines", sent.load()},
                                            {"answered", answered.load()},
                                            {"retried", retried.load()},
                                            {"unanswered", unanswered.load()},
                                            {"gave_up", gave_up.load()},
                                            {"longest_ms", longest_ms.load()},
                                            {"ms", ms}})
            << std::endl;
  return 0;
}
