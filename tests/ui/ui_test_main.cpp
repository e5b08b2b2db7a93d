// Every window test runs on the headless presenter, whatever the display.
#include <gtest/gtest.h>

#include "platform/ui_host.h"

namespace {
struct HeadlessEnvironment : ::testing::Environment {
  void SetUp() override { ASSERT_TRUE(fu::UseHeadlessPresenter()); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);
}  // namespace
