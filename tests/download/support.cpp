/*
 * Supplies the download tests with scratch directories, child processes, two local HTTP servers,
 * reproducible file contents and a channel that records events. The scripted release host is
 * steered through its scratch directory: the test writes scenario.json and reads the served
 * requests back from requests.jsonl. Both server constructors wait for a sign of readiness, so a
 * test can send requests at once. File contents depend only on offset and seed, which lets a test
 * build any part of a file without the rest. DownloadFixture ties these pieces together for tests
 * that need one route at a time.
 */
#include "support.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/text.h"
#include "platform/fs.h"
#include "../support/child_environment.h"

extern char** environ;

namespace brivane::testing {

namespace {
// Memory-backed when there is room: the tests move files of tens of MiB and flush them to disk.
fs::path scratch_root() {
  // Requires more than 2 GiB available to ordinary users, and write access. The cast keeps the
  // product of blocks and block size in 64 bits.
  struct statvfs st {};
  if (::statvfs("/dev/shm", &st) == 0 && static_cast<uint64_t>(st.f_bavail) * st.f_frsize > (uint64_t{2} << 30) &&
      ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return fs::temp_directory_path();
}
}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X characters inside the string itself, so path_ must be taken from it
  // after the call.
  std::string tmpl = (scratch_root() / "brivane-download-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra) {
  int fds[2];
  // Both pipe ends close on exec, but the copy made as descriptor 1 does not, so the child holds
  // the pipe only as its standard output. Once the parent has closed its own write end, read_line
  // sees the end of output when the child exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn call
  // returns. The list has to end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildEnvironment env(env_extra);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.envp());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
  // A child that was already waited for is left alone; any other is killed, so that no process
  // outlives its test.
  if (!reaped_) kill_and_wait(SIGKILL);
  if (out_ >= 0) ::close(out_);
}

// Reads one byte at a time so that nothing after the newline is consumed. At the end of output it
// returns what it has, possibly an empty string, and it blocks while the child is silent.
std::string Child::read_line() {
  std::string line;
  char c;
  while (::read(out_, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

int Child::kill_and_wait(int signal) {
  // After reaping, the process number may belong to another process, so no signal is sent.
  if (reaped_) return 0;
  ::kill(pid_, signal);
  return wait();
}

// Returns the raw waitpid status, which needs WIFEXITED and its relatives to decode. A wait
// interrupted by a signal is repeated.
int Child::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

ReleaseHostDouble::ReleaseHostDouble()
    : child_({BRIVANE_NODE, BRIVANE_DOUBLE_SCRIPT, dir_.path().string()}) {
  // The script must print PORT and a number as its first line, for example PORT 40123; the digits
  // start at index 5. The child's arguments use dir_, so dir_ has to be constructed before child_.
  std::string line = child_.read_line();
  if (!line.starts_with("PORT ")) throw std::runtime_error("release host double did not start: " + line);
  port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
}

std::string ReleaseHostDouble::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Replaces the whole set of routes. Writing to a temporary name and renaming it within the same
// directory means that a reader finds either the old scenario or the new one, not a half-written
// file.
void ReleaseHostDouble::set_routes(const Json& routes) {
  Json scenario = Json::object();
  scenario["routes"] = routes;
  fs::path tmp = dir_.path() / "scenario.json.tmp";
  write_file(tmp, scenario.dump());
  fs::rename(tmp, dir_.path() / "scenario.json");
}

// Parses one JSON object per line in the order logged. A log that does not exist gives an empty
// list, which is also the state after clear_requests.
std::vector<Json> ReleaseHostDouble::requests() const {
  std::vector<Json> out;
  std::ifstream in(dir_.path() / "requests.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

void ReleaseHostDouble::clear_requests() {
  std::error_code ec;
  fs::remove(dir_.path() / "requests.jsonl", ec);
}

// Binding with port 0 lets the kernel pick an unused port, which getsockname then reports. The
// port is released before returning, so another process can take it first; Nginx retries for that
// reason.
uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// Each attempt takes a new port and rewrites the configuration. With daemon and master process
// off, the spawned process is the server itself, so its pid can be signalled and waited for
// directly. The extra text lands inside the server block, and a negative pid_ means not started
// yet.
Nginx::Nginx(const fs::path& root, const std::string& extra) {
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_port();
    for (const char* sub : {"logs", "body", "proxy", "fastcgi", "uwsgi", "scgi"}) fs::create_directories(dir_.path() / sub);
    const std::string d = dir_.path().string();
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
         << "  access_log " << d << "/logs/access.log;\n  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type application/octet-stream;\n  sendfile on;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string() << ";\n    "
         << extra << "\n  }\n}\n";
    write_file(dir_.path() / "nginx.conf", conf.str());
    std::vector<std::string> argv = {BRIVANE_NGINX, "-p", d, "-c", d + "/nginx.conf"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) throw std::runtime_error("cannot start nginx");
    // Ready once the port accepts connections.
    bool up = false;
    // Tries up to 100 times with pauses of 20 ms, about two seconds in all.
    for (int i = 0; i < 100 && !up; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_);
      up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(s);
      int status;
      if (!up && ::waitpid(pid, &status, WNOHANG) == pid) break;  // exited (port taken): try again
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (up) pid_ = pid;
  }
  if (pid_ < 0) throw std::runtime_error("nginx did not start");
}

Nginx::~Nginx() {
  ::kill(pid_, SIGTERM);
  // Waiting reaps the process and makes sure it has stopped before dir_, a member, is removed
  // after this body.
  int status;
  ::waitpid(pid_, &status, 0);
}

namespace {
// xorshift-based pattern: byte i of seed s.
void fill_pattern(char* out, uint64_t offset, uint64_t length, uint32_t seed) {
  // No position divided by 8 reaches UINT64_MAX, so the first byte always computes its word.
  uint64_t word = 0, word_index = UINT64_MAX;
  for (uint64_t i = 0; i < length; ++i) {
    uint64_t at = offset + i;
    // One mixed word serves eight neighbouring bytes, lowest first. Offset 13 falls in word 1 and
    // takes the byte at shift 40, whether the caller began at 0 or at 13.
    if (at / 8 != word_index) {
      word_index = at / 8;
      uint64_t x = word_index * 0x9E3779B97F4A7C15ull + seed * 0xBF58476D1CE4E5B9ull;
      x ^= x >> 31;
      x *= 0x94D049BB133111EBull;
      x ^= x >> 29;
      word = x;
    }
    out[i] = static_cast<char>(word >> ((at % 8) * 8));
  }
}
}  // namespace

void write_pattern_file(const fs::path& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk(1 << 20, '\0');
  // Writes in pieces of 1 MiB to keep memory use small; the last may be shorter. A size of
  // 16,777,217 takes sixteen full pieces and one of a single byte.
  for (uint64_t off = 0; off < size; off += chunk.size()) {
    uint64_t n = std::min<uint64_t>(chunk.size(), size - off);
    fill_pattern(chunk.data(), off, n, seed);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
  }
}

// Equals the same stretch of a file from write_pattern_file, provided the seed is the same.
std::string pattern_bytes(uint64_t offset, uint64_t length, uint32_t seed) {
  std::string s(length, '\0');
  fill_pattern(s.data(), offset, length, seed);
  return s;
}

// A file that cannot be opened reads as an empty string, so check existence separately where that
// matters.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sha256_hex_of_file(const fs::path& path) {
  std::string data = read_file(path);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return text::to_hex(md, len);
}

// The event is recorded even when fail_ makes the call report failure. The lock lets send run on a
// different thread from the one reading the events.
bool RecordingChannel::send(const Json& message) {
  std::lock_guard lk(mutex_);
  events_.push_back(message);
  return !fail_;
}
std::vector<Json> RecordingChannel::events() const {
  std::lock_guard lk(mutex_);
  return events_;
}
std::vector<std::string> RecordingChannel::names() const {
  std::lock_guard lk(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e["event"].get<std::string>());
  return out;
}

}  // namespace brivane::testing

namespace brivane::testing {

// Creates the directory but no part files, so a fresh set looks like a download that has not
// begun.
component::DownloadFiles download_files_under(const fs::path& base) {
  component::DownloadFiles files{base / "downloads", {}};
  for (int i = 0; i < 4; ++i) files.parts[i] = files.downloads_dir / ("segment-" + std::to_string(i) + ".part");
  fs::create_directories(files.downloads_dir);
  return files;
}

std::shared_ptr<component::DownloadClient> test_client(long total_timeout_ms) {
  component::ClientSettings s;
  s.connect_timeout_ms = 2000;
  s.total_timeout_ms = total_timeout_ms;
  // A client that cannot be built throws here, so callers need not check the result.
  auto client = component::build_download_client(s);
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

std::vector<uint64_t> downloaded_figures(const std::vector<Json>& events) {
  std::vector<uint64_t> out;
  for (const auto& e : events)
    if (e["event"] == "Progress") out.push_back(e["data"]["downloaded"].get<uint64_t>());
  return out;
}

}  // namespace brivane::testing
namespace brivane::testing {
std::string ascii_lower_for_tests(std::string s) {
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace brivane::testing

namespace brivane::testing {

// Passing nullptr drops a replacement set by an earlier test, which would otherwise carry over
// within the process.
void DownloadFixture::SetUp() { platform::set_available_space_for_tests(nullptr); }

fs::path DownloadFixture::source(uint64_t size) {
  fs::path path = dir_.path() / ("source-" + std::to_string(size));
  // The size is part of the name, so one file per size is made once and reused within the fixture.
  if (!fs::exists(path)) write_pattern_file(path, size);
  return path;
}

Json DownloadFixture::file_route(uint64_t size, Json extra) {
  Json route = Json::object();
  route["file"] = source(size).string();
  // Extra keys are applied last and therefore override, even the file entry.
  for (auto& [k, v] : extra.items()) route[k] = v;
  return route;
}

// The given route becomes the only one. The log is cleared last, so gets() afterwards reports only
// requests made since this call.
void DownloadFixture::serve(Json route, const char* path) {
  Json routes = Json::object();
  routes[path] = std::move(route);
  host_.set_routes(routes);
  host_.clear_requests();
}

component::DownloadRequest DownloadFixture::request(uint64_t size) const {
  // The digest is a filler of 64 letters, not the hash of the source file.
  return component::DownloadRequest{host_.url(kSidecarFilePath), size, "1.4.0", std::string(64, 'a')};
}

std::vector<Json> DownloadFixture::gets() const {
  std::vector<Json> out;
  for (auto& r : host_.requests())
    if (r["method"] == "GET") out.push_back(r);
  return out;
}

}  // namespace brivane::testing
