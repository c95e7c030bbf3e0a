// What the window shows: only the host's own pages; other addresses go to the system's handler
// when the opener's scope allows them, else nowhere; answer bytes only to the host's own page.
#include <gtest/gtest.h>

#include "config/application_context.h"
#include "shell/navigation.h"

namespace brivane::shell {
namespace {

// Runs tables of addresses through decide_navigation and of page and origin pairs through
// from_own_page, and compares each answer with the one listed in its row. The first table takes
// its opener scope from the real grant, so its verdicts depend on build_permission_grant as well
// as on the navigation code. Rows are independent of one another and need no window.
TEST(Navigation, OnlyTheHostsOwnPagesLoadInTheWindow) {
  const auto grant = config::build_permission_grant();
  // This is a reference into grant, so grant has to stay alive for the whole test.
  const config::GrantScope& opener = grant.global_scopes.at("opener");
  struct Case {
    const char* uri;
    Navigation verdict;
  } cases[] = {
      {"brivane://localhost/index.html#/layout/home", Navigation::kLoad},
      {"brivane://localhost", Navigation::kLoad},
      {"brivane://localhost/", Navigation::kLoad},
      {"brivane://localhost?x=1", Navigation::kLoad},
      {"blob:brivane://localhost/6f1c0c4e-2b7a-4d55-9d0e-1b9f3a0c2d11", Navigation::kLoad},  // a download
      {"http://127.0.0.1:8000/api/brivane/user/me", Navigation::kOpenOutside},
      {"https://example.com/a?b", Navigation::kOpenOutside},
      {"mailto:a@b.c", Navigation::kOpenOutside},
      {"tel:+861234", Navigation::kOpenOutside},
      {"brivane://localhost.example.com/", Navigation::kRefuse},
      {"brivane://localhost:8080/", Navigation::kRefuse},
      {"brivane://localhost@example.com/", Navigation::kRefuse},
      {"brivane://other/", Navigation::kRefuse},
      {"blob:https://example.com/6f1c0c4e", Navigation::kRefuse},
      {"file:///etc/passwd", Navigation::kRefuse},
      {"data:text/html,<p>x</p>", Navigation::kRefuse},
      {"about:blank", Navigation::kRefuse},
      {"javascript:alert(1)", Navigation::kRefuse},
      {"ftp://example.com/", Navigation::kRefuse},
      {"", Navigation::kRefuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, opener), c.verdict) << c.uri;
}

// Both values count: an own page with a foreign origin is refused, and so is a foreign page that
// presents the host's origin.
TEST(Navigation, AnswerBytesGoOnlyToTheHostsOwnPage) {
  struct Case {
    std::optional<std::string_view> page;
    // An absent origin differs from the text "null": on the host's own page the first is accepted
    // and the second refused.
    std::optional<std::string_view> origin;
    bool allowed;
  } cases[] = {
      {"brivane://localhost/index.html#/layout/home", std::nullopt, true},
      {"brivane://localhost/index.html", "brivane://localhost", true},
      {"brivane://localhost/index.html", "http://127.0.0.1:8000", false},
      {"brivane://localhost/index.html", "null", false},
      {"http://127.0.0.1:8000/", std::nullopt, false},
      {"http://127.0.0.1:8000/", "brivane://localhost", false},
      {std::nullopt, std::nullopt, false},  // not the window's web view
  };
  // A missing value is printed as "(none)", so a failing row can be told from its neighbours.
  for (const auto& c : cases)
    EXPECT_EQ(from_own_page(c.page, c.origin), c.allowed) << c.page.value_or("(none)") << " " << c.origin.value_or("(none)");
}

}  // namespace
}  // namespace brivane::shell
