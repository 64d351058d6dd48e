/*
 * Fixture helpers: LogMessages strips the optional bracketed prefix and the time stamp from each
 * service.log line, and WebFragment builds the expected web upstream text.
 */
#include "tests/unit/fixture.h"

#include <regex>

namespace gantry::test {

std::vector<std::string> ScratchTree::LogMessages() const {
  static const std::regex line(R"(^(\[[^\]]*\])?\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
  std::vector<std::string> out;
  for (const auto& l : LogLines()) {
    std::smatch m;
    // Lines that do not match are kept with an "UNPARSED: " mark, so a comparison shows the raw
    // text.
    out.push_back(std::regex_match(l, m, line) ? m[2].str() : "UNPARSED: " + l);
  }
  return out;
}

std::string WebFragment(const std::vector<std::string>& hosts) {
  std::string out = "\nupstream vyx_web {\nsticky;\n";
  for (const auto& h : hosts) out += "server " + h + ";\n";
  return out + "}\n";
}

}  // namespace gantry::test
