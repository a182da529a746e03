#pragma once

#include <stdexcept>
#include <string>

namespace settings {

// Every failure of the settings file (I/O, decoding, a broken line) comes as this type; its
// text is meant for the user and ends up inside the start-up or cleaning error box.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace settings
