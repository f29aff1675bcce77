// The files a copy of the receiver writes when it puts itself in place, compiled into the program so that a
// lone executable has them too: the desktop entry's template and the icons. Made from data/ at build time.
#pragma once

#include <span>
#include <string_view>

namespace tovelo {

// "@TOVELO_EXEC@" stands for the Exec value of the program, "@TOVELO_TRYEXEC@" for its path as a string
// value.
extern const std::string_view desktopEntryTemplate;

struct InstalledIcon {
    std::string_view path;  // below the icons folder, e.g. "hicolor/scalable/apps/org.tovelo.receiver.svg"
    std::string_view contents;
};
extern const std::span<const InstalledIcon> installedIcons;

}  // namespace tovelo
