#pragma once
// The stand-in's log files: "$HOME/.brivane/auto_playwright/logs/sidecar-YYYY-MM-DD.log", one
// file per local day, UTF-8, each entry starting with the header
// "YYYY-MM-DD HH:MM:SS [LEVEL] " (local time) followed by the message; a message may span lines.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace sidecar {

class Log {
 public:
  // No usable HOME: the log writes nothing.
  Log();
  void info(std::string_view message) { write("INFO", message); }
  void warn(std::string_view message) { write("WARN", message); }
  void error(std::string_view message) { write("ERROR", message); }
  void debug(std::string_view message) { write("DEBUG", message); }
  void write(std::string_view level, std::string_view message);
  const std::filesystem::path& directory() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
};

}  // namespace sidecar
