// ScopedEnv: one environment variable set (or unset) for a scope and put back as it
// was when the scope ends.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

class ScopedEnv {
 public:
  // value null: the variable is unset for the scope.
  ScopedEnv(const char* name, const std::string* value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    if (value != nullptr) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};
