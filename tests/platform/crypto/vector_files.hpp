// Loading the published known-answer files: JSON documents whose byte strings are lowercase hex.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "support/hex.hpp"

namespace tovelo::test {

inline std::filesystem::path vectorsDir() {
    return TOVELO_VECTORS_DIR;
}

// Nothing when the file is absent, so the caller can fail with a clear message.
inline std::optional<nlohmann::json> loadVectors(const std::string& fileName) {
    std::ifstream in(vectorsDir() / fileName);
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in);
}

inline Bytes hexField(const nlohmann::json& test, const char* name) {
    return hex(test.at(name).get<std::string>());
}

}  // namespace tovelo::test

// A missing file fails the test: the vectors ship with the repository, so their absence is a broken
// checkout, never a reason to pass over the known answers.
#define TOVELO_LOAD_VECTORS(var, fileName)                                                            \
    const auto var##Loaded = ::tovelo::test::loadVectors(fileName);                                   \
    if (!var##Loaded) {                                                                               \
        FAIL() << "test vectors not found: " << (::tovelo::test::vectorsDir() / (fileName)).string(); \
    }                                                                                                 \
    const nlohmann::json& var = *var##Loaded
