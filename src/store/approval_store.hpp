// The approved phones, kept as one JSON document in the settings store. Nothing is cached: every
// operation reads the stored document afresh, and every change writes the whole list back.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/approved_phone.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/system/settings_store.hpp"

namespace tovelo {

class ApprovalStore {
  public:
    static constexpr std::string_view defaultKey = "approvedPhones";

    // `clock` dates new approvals; the system clock when none is given.
    explicit ApprovalStore(std::shared_ptr<SettingsStore> defaults,
                           std::shared_ptr<const Clock> clock = nullptr,
                           std::string key = std::string(defaultKey));

    const std::string key;

    // Newest approval first; entries with equal dates keep their stored order. Empty when nothing is
    // stored or the stored value cannot be read (which is then left as it is).
    std::vector<ApprovedPhone> load() const;
    std::optional<Bytes> pairingKeyFor(const Uuid& id) const;
    // Stores the phone as approved now, replacing an earlier entry with the same id.
    void approve(const Uuid& id, std::string_view name, ByteView pairingKey);
    // Forgets the phone; rewrites the list even when the id is unknown.
    void remove(const Uuid& id);
    // Writes the whole list as given.
    void save(const std::vector<ApprovedPhone>& phones);

    // The stored document for a list, and the list of a document (nothing if any entry is malformed).
    static std::string encode(const std::vector<ApprovedPhone>& phones);
    static std::optional<std::vector<ApprovedPhone>> decode(std::string_view json);

  private:
    // The stored list in stored order; nothing if a value is stored but unreadable.
    std::optional<std::vector<ApprovedPhone>> readStored() const;
    // Before a change overwrites an unreadable value, keep it under a key of its own.
    void keepUnreadableValue();

    std::shared_ptr<SettingsStore> defaults_;
    std::shared_ptr<const Clock> clock_;
    std::mutex changeMutex_;  // approve and remove each run as one unit
};

}  // namespace tovelo
