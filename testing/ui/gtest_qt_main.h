// Steps a test program runs before its QApplication exists, such as registering the web
// engine's URL schemes, which Qt accepts only then. A test file declares one at namespace scope:
//   const norvalet::ui::testing::BeforeApplication schemes(&registerPreviewSchemes);
#pragma once

namespace norvalet::ui::testing {

struct BeforeApplication {
  explicit BeforeApplication(void (*step)());
};

}  // namespace norvalet::ui::testing
