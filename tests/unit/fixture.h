// A test fixture that runs gantry's library in a scratch tree: the working
// directory (where "service.log" goes) is a fresh directory, and the nginx
// root is its "nginx" subdirectory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gantry/constant/constant.h"
#include "tests/support/scratch.h"

namespace gantry::test {

class ScratchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    constant::Init(dir_ / "nginx");
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  std::string Root() const { return dir_ / "nginx"; }
  std::string Fragment(const std::string& type) const {
    return Root() + "/conf/upstream.conf." + type;
  }
  // The messages of "service.log" with prefix and time stamp cut off, the
  // start lines included as "Initization Logger...".
  std::vector<std::string> LogMessages() const;
  std::vector<std::string> LogLines() const { return Lines(ReadFile(dir_ / "service.log")); }

  ScratchDir dir_;

 private:
  std::filesystem::path old_cwd_;
};

// Web fragment text with the given host lines.
std::string WebFragment(const std::vector<std::string>& hosts);

}  // namespace gantry::test
