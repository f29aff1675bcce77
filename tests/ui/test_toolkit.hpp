// The desktop toolkit for tests of the desktop front end.
#pragma once

#include <memory>

#include "ui/qt/qt_toolkit.hpp"

namespace tovelo::testing {

// The widgets on the application object main() made; its main queue is not used: the manual
// scheduler's is.
inline QtDesktop* toolkit() {
    static std::unique_ptr<QtDesktop> desktop = makeQtDesktop(0, nullptr);
    return desktop.get();
}

}  // namespace tovelo::testing
