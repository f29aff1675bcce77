#include "store/approval_store.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/text/base64.hpp"
#include "protocol/secure_channel.hpp"

namespace tovelo {

using nlohmann::json;

namespace {

// Where an unreadable list is kept before a change replaces it; later ones get ".2", ".3", ...
std::string unreadableKey(const std::string& key, int n) {
    return key + ".unreadable" + (n > 1 ? "." + std::to_string(n) : std::string());
}

std::shared_ptr<const Clock> systemClock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

}  // namespace

double secondsSinceReferenceDate(std::chrono::system_clock::time_point date) {
    return std::chrono::duration<double>(date - approvalReferenceDate).count();
}

std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds) {
    return approvalReferenceDate + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(seconds));
}

ApprovalStore::ApprovalStore(std::shared_ptr<SettingsStore> defaults, std::shared_ptr<const Clock> clock,
                             std::string key)
    : key(std::move(key)), defaults_(std::move(defaults)), clock_(clock ? std::move(clock) : systemClock()) {}

std::string ApprovalStore::encode(const std::vector<ApprovedPhone>& phones) {
    // Members in declaration order, for a reader's eyes; no reader depends on the order.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& phone : phones) {
        list.push_back(nlohmann::ordered_json{{"id", phone.id.text()},
                                              {"name", phone.name},
                                              {"approvedAt", secondsSinceReferenceDate(phone.approvedAt)},
                                              {"pairingKey", base64::encode(phone.pairingKey)}});
    }
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<ApprovedPhone>> ApprovalStore::decode(std::string_view text) {
    json list = json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<ApprovedPhone> phones;
    phones.reserve(list.size());
    for (const auto& entry : list) {
        if (!entry.is_object()) return std::nullopt;
        auto id = entry.find("id");
        auto name = entry.find("name");
        auto approvedAt = entry.find("approvedAt");
        auto pairingKey = entry.find("pairingKey");
        if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string() ||
            approvedAt == entry.end() || !approvedAt->is_number() || pairingKey == entry.end() ||
            !pairingKey->is_string())
            return std::nullopt;
        auto uuid = Uuid::parse(id->get_ref<const std::string&>());
        auto key = base64::decode(pairingKey->get_ref<const std::string&>());
        const double seconds = approvedAt->get<double>();
        // A key of another length was never made by a handshake; proving an empty or short key would
        // take no secret at all.
        if (!uuid || !key || key->size() != SecureChannel::keySize || !std::isfinite(seconds))
            return std::nullopt;
        phones.push_back(ApprovedPhone{*uuid, name->get<std::string>(), dateFromReferenceSeconds(seconds),
                                       std::move(*key)});
    }
    return phones;
}

std::optional<std::vector<ApprovedPhone>> ApprovalStore::readStored() const {
    auto data = defaults_->readData(key);
    if (!data) return std::vector<ApprovedPhone>{};
    return decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::vector<ApprovedPhone> ApprovalStore::load() const {
    std::vector<ApprovedPhone> phones = readStored().value_or(std::vector<ApprovedPhone>{});
    std::stable_sort(phones.begin(), phones.end(), [](const ApprovedPhone& a, const ApprovedPhone& b) {
        return a.approvedAt > b.approvedAt;
    });
    return phones;
}

std::optional<Bytes> ApprovalStore::pairingKeyFor(const Uuid& id) const {
    for (auto& phone : load()) {
        if (phone.id == id) return std::move(phone.pairingKey);
    }
    return std::nullopt;
}

void ApprovalStore::keepUnreadableValue() {
    if (readStored()) return;
    auto value = defaults_->readData(key);
    if (!value) return;
    for (int n = 1;; ++n) {
        const std::string aside = unreadableKey(key, n);
        auto existing = defaults_->readData(aside);
        if (existing == value) return;  // already kept
        if (!defaults_->has(aside)) {
            defaults_->writeData(aside, *value);
            return;
        }
    }
}

void ApprovalStore::approve(const Uuid& id, std::string_view name, ByteView pairingKey) {
    std::lock_guard lock(changeMutex_);
    keepUnreadableValue();
    std::vector<ApprovedPhone> phones = load();
    std::erase_if(phones, [&](const ApprovedPhone& phone) { return phone.id == id; });
    phones.push_back(
        ApprovedPhone{id, std::string(name), clock_->now(), Bytes(pairingKey.begin(), pairingKey.end())});
    save(phones);
}

void ApprovalStore::remove(const Uuid& id) {
    std::lock_guard lock(changeMutex_);
    keepUnreadableValue();
    std::vector<ApprovedPhone> phones = load();
    std::erase_if(phones, [&](const ApprovedPhone& phone) { return phone.id == id; });
    save(phones);
}

void ApprovalStore::save(const std::vector<ApprovedPhone>& phones) {
    const std::string text = encode(phones);
    defaults_->writeData(key, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace tovelo
