// Settings kept in one JSON file under $XDG_CONFIG_HOME/tovelo-receiver/ (else ~/.config/...), written
// whole and atomically after every change, readable only by the user.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/settings_store.hpp"

namespace tovelo {

class FileSettingsStore final : public CachedSettingsStore {
  public:
    static constexpr const char* folderName = "tovelo-receiver";
    static constexpr const char* fileName = "settings.json";

    // $XDG_CONFIG_HOME/tovelo-receiver/settings.json, with ~/.config when the variable is unset, empty
    // or not absolute (the XDG Base Directory rule).
    static std::filesystem::path defaultPath();

    // Loads the file if it exists, first making it and its folder owner-only. A file that cannot be read
    // as settings is renamed to "<name>.unreadable-<UTC time>" beside it and the store starts empty, so
    // nothing is lost. A file or folder of another user is neither read nor written (see
    // ownershipProblem).
    explicit FileSettingsStore(std::filesystem::path file);
    static std::shared_ptr<FileSettingsStore> openDefault() {
        return std::make_shared<FileSettingsStore>(defaultPath());
    }

    const std::filesystem::path& path() const { return file_; }
    // Where an unreadable file was put aside at start, if that happened.
    const std::optional<std::filesystem::path>& setAside() const { return setAside_; }
    // Why the settings were not loaded, when the file or its folder belongs to another user.
    const std::optional<std::string>& ownershipProblem() const { return ownershipProblem_; }
    // Whether the last write reached the disk (failures keep the value in memory only).
    bool lastWriteSucceeded() const { return lastWriteSucceeded_.load(); }

  protected:
    void changed(const SettingsValues& values) override;

  private:
    struct Loaded {
        SettingsValues values;
        std::optional<std::filesystem::path> setAside;
        std::optional<std::string> ownershipProblem;
        bool writable = true;
    };
    static Loaded load(const std::filesystem::path& file);
    FileSettingsStore(std::filesystem::path file, Loaded loaded);

    std::filesystem::path file_;
    std::optional<std::filesystem::path> setAside_;
    std::optional<std::string> ownershipProblem_;
    bool writable_ = true;  // false when an unreadable file could not be moved aside
    std::atomic<bool> lastWriteSucceeded_{true};
};

}  // namespace tovelo
