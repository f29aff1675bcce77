// The receiver's persisted settings: a per-user store of Booleans, texts and data under string keys.
// Reads and writes are safe from any thread; a read returns the latest write of this process.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovelo {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    // false when the key is absent or holds no Boolean.
    virtual bool readBool(std::string_view key) const = 0;
    // Nothing when the key is absent or holds no text.
    virtual std::optional<std::string> readText(std::string_view key) const = 0;
    // Nothing when the key is absent or holds no data.
    virtual std::optional<std::vector<uint8_t>> readData(std::string_view key) const = 0;
    // Whether the key holds a value of any type.
    virtual bool has(std::string_view key) const = 0;

    virtual void writeBool(std::string_view key, bool value) = 0;
    virtual void writeText(std::string_view key, std::string_view value) = 0;
    virtual void writeData(std::string_view key, std::span<const uint8_t> value) = 0;
    virtual void remove(std::string_view key) = 0;
};

// One stored value.
using SettingsValue = std::variant<bool, std::string, std::vector<uint8_t>>;
using SettingsValues = std::map<std::string, SettingsValue, std::less<>>;

// Keeps the values in memory, so reads never touch the disk, and hands every change to the subclass that
// persists them.
class CachedSettingsStore : public SettingsStore {
  public:
    bool readBool(std::string_view key) const override;
    std::optional<std::string> readText(std::string_view key) const override;
    std::optional<std::vector<uint8_t>> readData(std::string_view key) const override;
    bool has(std::string_view key) const override;

    void writeBool(std::string_view key, bool value) override;
    void writeText(std::string_view key, std::string_view value) override;
    void writeData(std::string_view key, std::span<const uint8_t> value) override;
    void remove(std::string_view key) override;

    SettingsValues snapshot() const;

  protected:
    CachedSettingsStore() = default;
    explicit CachedSettingsStore(SettingsValues values) : values_(std::move(values)) {}

    // Called with the lock held after every change, with the values as they now are.
    virtual void changed(const SettingsValues& values) = 0;

  private:
    void store(std::string_view key, SettingsValue value);

    mutable std::mutex mutex_;
    SettingsValues values_;
};

}  // namespace tovelo
