#pragma once
// Test helper: the environment of a program a test starts. A variable the test sets takes the place
// of the one of that name (a program that finds a name twice reads the first: the runner's TMPDIR or
// HOME would win over the test's own).
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace brivane::testing {

class ChildEnvironment {
 public:
  // This process's environment less the variables `leave_out` names (by name), with `set`
  // ("NAME=value", a later one of a name over an earlier one) in place of those of the same name.
  explicit ChildEnvironment(const std::vector<std::string>& set,
                            const std::function<bool(std::string_view name)>& leave_out = {}) {
    for (char** e = environ; *e; ++e) {
      const std::string_view entry = *e;
      // (Of a name given twice, the first, as this process reads it.)
      if (!(leave_out && leave_out(name_of(entry)))) put(std::string(entry), false);
    }
    for (const auto& entry : set) put(entry, true);
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // For execve and posix_spawn: valid while this object lives (made before a fork, nothing to do
  // after it).
  char** envp() { return pointers_.data(); }
  const std::vector<std::string>& entries() const { return entries_; }

  // The name of "NAME=value" (the whole text when it holds no "=").
  static std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

 private:
  void put(std::string entry, bool replace) {
    const auto same = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const std::string& e) { return name_of(e) == name_of(entry); });
    if (same != entries_.end()) {
      if (replace) *same = std::move(entry);
    } else {
      entries_.push_back(std::move(entry));
    }
  }

  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace brivane::testing
