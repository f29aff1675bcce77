#include "platform/system/settings_store.hpp"

namespace tovelo {

namespace {

template <typename T>
std::optional<T> valueOf(const SettingsValues& values, std::string_view key) {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    if (const T* value = std::get_if<T>(&found->second)) return *value;
    return std::nullopt;
}

}  // namespace

bool CachedSettingsStore::readBool(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return valueOf<bool>(values_, key).value_or(false);
}

std::optional<std::string> CachedSettingsStore::readText(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return valueOf<std::string>(values_, key);
}

std::optional<std::vector<uint8_t>> CachedSettingsStore::readData(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return valueOf<std::vector<uint8_t>>(values_, key);
}

bool CachedSettingsStore::has(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.find(key) != values_.end();
}

void CachedSettingsStore::writeBool(std::string_view key, bool value) {
    store(key, value);
}

void CachedSettingsStore::writeText(std::string_view key, std::string_view value) {
    store(key, std::string(value));
}

void CachedSettingsStore::writeData(std::string_view key, std::span<const uint8_t> value) {
    store(key, std::vector<uint8_t>(value.begin(), value.end()));
}

void CachedSettingsStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return;
    values_.erase(found);
    changed(values_);
}

SettingsValues CachedSettingsStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void CachedSettingsStore::store(std::string_view key, SettingsValue value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
    changed(values_);
}

}  // namespace tovelo
