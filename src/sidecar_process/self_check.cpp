// The self-check run.
#include <fcntl.h>

#include "core/text.h"
#include "platform/child_process.h"
#include "sidecar_process/sidecar_process.h"

namespace brivane {

namespace {

// The whole output the process left in a pipe; not valid UTF-8: empty. The process has ended, so
// everything it wrote is already in the pipe: reading does not wait, and a descendant that
// still holds the pipe open cannot make the run hang.
std::string read_text(platform::UniqueFd fd) {
  if (!fd.valid()) return {};
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  std::string all = platform::read_all(fd.get());
  fd.reset();
  if (!text::is_valid_utf8(all)) return {};
  return all;
}

// The first line that is not blank, whole (without its terminator); nullopt when there is none.
std::optional<std::string_view> first_non_blank_line(std::string_view out) {
  while (!out.empty()) {
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!text::is_blank(line)) return line;
  }
  return std::nullopt;
}

}  // namespace

Result<SidecarSelfCheck> run_sidecar_self_check(const platform::ProgramFile& path) {
  return run_sidecar_self_check(path, sidecar_self_check_timeout());
}

Result<SidecarSelfCheck> run_sidecar_self_check(const platform::ProgramFile& path, std::chrono::milliseconds limit) {
  auto started = platform::spawn_child(path, sidecar_self_check_arguments());
  if (!started.ok()) return err(text::with_cause("启动 Sidecar 自检失败", started.error()));
  platform::ChildProcess child = std::move(started).value();

  auto waited = child.wait_for(limit);
  if (!waited.ok()) return err(text::with_cause("等待 Sidecar 自检失败", waited.error()));
  if (!waited.value()) {
    child.kill();
    (void)child.wait();
    return err("Sidecar 自检超时");
  }
  int code = *waited.value();
  std::string out = read_text(child.take_stdout());
  std::string error_text = read_text(child.take_stderr());

  if (code != 0) {
    return err("Sidecar 自检失败（退出码 " + std::to_string(code) + "）" + std::string(text::kCauseSeparator) +
               std::string(text::trim(error_text)));
  }
  auto line = first_non_blank_line(out);
  if (!line) return err("Sidecar 自检没有返回结果");
  auto check = parse_sidecar_self_check(*line);
  if (!check.ok()) return err(text::with_cause("解析 Sidecar 自检结果失败", check.error()));
  if (auto tested = check_sidecar_self_check(check.value()); !tested.ok()) return tested.failure();
  return std::move(check).value();
}

}  // namespace brivane
