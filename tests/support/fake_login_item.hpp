// A login item kept in memory, for tests of its callers.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/system/login_item.hpp"

namespace tovelo {

class FakeLoginItem : public LoginItem {
  public:
    explicit FakeLoginItem(std::filesystem::path currentExecutable)
        : currentExecutable_(std::move(currentExecutable)) {}
    LoginItemStatus status() const override {
        return registered_ == currentExecutable_ ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
    }
    bool registerItem(const std::filesystem::path& executable) override {
        ++registerCalls;
        if (failRegister) return false;
        registered_ = executable;
        return true;
    }
    bool unregisterItem() override {
        ++unregisterCalls;
        registered_.reset();
        return true;
    }
    void setCurrentExecutable(std::filesystem::path path) { currentExecutable_ = std::move(path); }
    const std::optional<std::filesystem::path>& registered() const { return registered_; }

    bool failRegister = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

  private:
    std::filesystem::path currentExecutable_;
    std::optional<std::filesystem::path> registered_;
};

}  // namespace tovelo
