// Selection over a probe of the test's own, on a fake clock: the probe sees each candidate and a
// context bounded by the probe time-out.
#include "core/endpoint/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvalet::endpoint {
namespace {

TEST(Selector, ProbesInOrderWithinTheProbeTimeout) {
  FakeClock clock;
  std::vector<std::string> probed;
  bool bounded = true;
  Selector s(std::vector<std::string>{"https://a.example", "https://b.example"},
             SelectorOptions{.clock = &clock,
                             .probe = [&](const Context& ctx, const std::string& base_url) {
                               probed.push_back(base_url);
                               bounded = bounded && ctx.Deadline().has_value();
                               return base_url == "https://b.example";
                             }});
  auto chosen = s.Select(Context::Background());
  ASSERT_TRUE(chosen.has_value()) << chosen.error().Text();
  EXPECT_EQ(*chosen, "https://b.example");
  EXPECT_EQ(probed, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_TRUE(bounded);
}

TEST(Selector, WithoutAProbeNoCandidateIsHealthy) {
  FakeClock clock;
  Selector s(std::vector<std::string>{"https://a.example", "https://b.example"},
             SelectorOptions{.clock = &clock});
  auto chosen = s.Select(Context::Background());
  ASSERT_FALSE(chosen.has_value());
  EXPECT_TRUE(chosen.error().Is(kErrNoEndpoint));
}

}  // namespace
}  // namespace norvalet::endpoint
