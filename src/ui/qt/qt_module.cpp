// The toolkit module's entry point (see qt_loader.cpp).
#include "ui/qt/qt_toolkit.hpp"

tovelo::QtDesktop* toveloMakeQtDesktop(int argc, char** argv) {
    return tovelo::makeQtDesktop(argc, argv).release();
}
