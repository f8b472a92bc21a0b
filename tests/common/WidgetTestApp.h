#pragma once
// The QApplication a widget test binary needs, created once for the whole run with the plug-in's
// pictures registered as Load registers them. Including this header installs it.

#include "core/RunLog.h"
#include "resources/Resources.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace zel;


class WidgetTestApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "widget_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    ASSERT_TRUE(RegisterPluginResources());
    runlog_testing::SetEchoToStdout(false);
  }
  void TearDown() override {
    ReleasePluginResources();
    app_.reset();
  }

 private:
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] inline ::testing::Environment* const kWidgetTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetTestApplication);
