/*
 * Remembers an environment variable's value on construction and puts it back on destruction,
 * unsetting the variable if it had no value before.
 */
#pragma once

#include "core/settings.hpp"

#include <optional>
#include <string>
#include <utility>

namespace vexlorin::testing {

// Restores one environment variable when the test ends.
class SavedEnv {
public:
    explicit SavedEnv(std::string name) : name_(std::move(name)), saved_(settings::env(name_)) {}
    ~SavedEnv() {
        if (saved_) {
            settings::set_env(name_, *saved_);
        } else {
            settings::unset_env(name_);
        }
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    // Must stay declared before saved_, whose initializer reads name_; members initialize in
    // declaration order.
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace vexlorin::testing
