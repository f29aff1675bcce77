#include "input/x11/x11_resources.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovelo {
namespace {

TEST(X11Resources, ReadsXftDpi) {
    struct Case {
        std::string resources;
        std::optional<double> dpi;
    };
    const std::vector<Case> cases = {
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
        {"Xft.dpi: 144", 144},
        {"*dpi:\t120\n", 120},
        {"*dpi:\t120\nXft.dpi:\t192\n", 192},  // the more specific name wins
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", 192},
        {"Xft.dpi:\t96.5\n", 96.5},
        {"Xterm*dpi2: 7\nXft.antialias: 1\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(xftDpiFromResources(c.resources), c.dpi) << c.resources;
}

}  // namespace
}  // namespace tovelo
