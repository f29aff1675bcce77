// Settings kept only as long as the object lives: the file store without its file.
#pragma once

#include <utility>

#include "platform/system/settings_store.hpp"

namespace tovelo {

class FakeSettingsStore final : public CachedSettingsStore {
  public:
    FakeSettingsStore() = default;
    explicit FakeSettingsStore(SettingsValues values) : CachedSettingsStore(std::move(values)) {}

  protected:
    void changed(const SettingsValues&) override {}
};

}  // namespace tovelo
