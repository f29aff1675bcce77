// A phone the user approved: who it is, what it called itself, when, and the pairing key that lets it
// back in without asking again.
#pragma once

#include <chrono>
#include <string>

#include "base/bytes.hpp"
#include "base/uuid.hpp"

namespace tovelo {

struct ApprovedPhone {
    Uuid id;
    std::string name;
    std::chrono::system_clock::time_point approvedAt;
    Bytes pairingKey;

    friend bool operator==(const ApprovedPhone&, const ApprovedPhone&) = default;
};

// Stored dates count seconds from 2001-01-01T00:00:00Z.
inline constexpr std::chrono::sys_seconds approvalReferenceDate{std::chrono::seconds{978307200}};

double secondsSinceReferenceDate(std::chrono::system_clock::time_point date);
std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds);

}  // namespace tovelo
