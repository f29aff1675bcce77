#include "input/x11/x11_pointer_placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tovelo {
namespace {

TEST(X11PointerPlacement, ClampsOnlyTargetsOffEveryDisplay) {
    const std::vector<Rect> twoDisplays = {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}};
    struct Case {
        const char* name;
        std::vector<Rect> displays;
        Point target;
        Point previous;
        Point expected;
    };
    const std::vector<Case> cases = {
        {"beyond the right edge", {{0, 0, 1440, 900}}, {1500, 10}, {1400, 10}, {1439.75, 10}},
        {"beyond the left edge", {{0, 0, 1440, 900}}, {-10, 10}, {5, 10}, {0, 10}},
        {"on the minimum edge", {{0, 0, 1440, 900}}, {0, 0}, {5, 5}, {0, 0}},
        {"on the maximum edge", {{0, 0, 1440, 900}}, {1440, 900}, {5, 5}, {1439.75, 899.75}},
        {"no display at all", {}, {5000, -3}, {0, 0}, {1919.75, 0}},
        {"no display, below", {}, {10, 2000}, {0, 0}, {10, 1079.75}},
        {"crossing onto the second display", twoDisplays, {1925, 500}, {1915, 500}, {1925, 500}},
        {"below the shorter second display", twoDisplays, {2000, 950}, {2000, 890}, {2000, 899.75}},
        {"previous on no display: first display", twoDisplays, {-50, -50}, {-1, -1}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11PointerPlacement::clampToDisplays(c.target, c.previous, c.displays), c.expected)
            << c.name;
}

// A placement against one display, with a system pointer the test moves (or leaves stuck) and a manual clock.
class Placement : public ::testing::Test {
  protected:
    X11PointerPlacement placement;
    std::vector<Rect> displays = {{0, 0, 1920, 1080}};
    std::optional<Point> pointer = Point{100, 100};
    double now = 1000;
    int pointerReads = 0;

    Point move(double dx, double dy) {
        return placement.target({dx, dy}, now, displays, [this] {
            ++pointerReads;
            return pointer;
        });
    }
};

TEST_F(Placement, QuarterPixelsMoveTheTargetExactly) {
    std::vector<double> xs;
    for (int i = 0; i < 4; ++i) {
        xs.push_back(move(0.25, 0).x);
        now += 0.01;
    }
    EXPECT_EQ(xs, (std::vector<double>{100.25, 100.5, 100.75, 101}));
    for (int i = 0; i < 6; ++i) move(-0.25, 0);
    EXPECT_EQ(move(0, 0).x, 99.5);
}

TEST_F(Placement, PushingAgainstAnEdgeStaysThereAndComesBackByTheMotion) {
    displays = {{0, 0, 1440, 900}};
    pointer = Point{1400, 10};
    EXPECT_EQ(move(100, 0), (Point{1439.75, 10}));
    now += 0.01;
    EXPECT_EQ(move(0.25, 0), (Point{1439.75, 10}));
    now += 0.01;
    EXPECT_EQ(move(-2, 0), (Point{1437.75, 10}));
}

TEST_F(Placement, BuildsOnItsOwnPositionWithin150msOnly) {
    EXPECT_EQ(move(10, 0), (Point{110, 100}));

    // The system pointer still says 100: within 150 ms the placement trusts what it posted, without asking.
    now += 0.149;
    EXPECT_EQ(move(10, 0), (Point{120, 100}));
    EXPECT_EQ(pointerReads, 1);

    // Later, another device may have moved the pointer: start from where it is.
    pointer = Point{500, 500};
    now += 0.2;
    EXPECT_EQ(move(10, 0), (Point{510, 500}));

    // An unreadable pointer counts as the origin.
    pointer.reset();
    now += 1;
    EXPECT_EQ(move(7, 8), (Point{7, 8}));
}

}  // namespace
}  // namespace tovelo
