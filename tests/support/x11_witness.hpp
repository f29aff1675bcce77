// An ordinary toolkit application as a witness of typed text: a Tk, GTK 3 or Qt 5 text box, or xterm with a
// raw reader, run on a private display. It reports its text (and cursor) when it receives Escape, and
// empties itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace tovelo::testing {

enum class WitnessKind { tk, gtk, qt, xterm };

const char* witnessName(WitnessKind kind);

struct WitnessReport {
    std::string text;
    long cursor = 0;  // characters from the start
    long anchor = 0;  // the other end of the selection; equal to cursor when nothing is selected
};

class X11Witness {
  public:
    // Whether the witness's toolkit is installed (Debian packages python3-tk, python3-gi with
    // gir1.2-gtk-3.0, python3-pyqt5, xterm).
    static bool available(WitnessKind kind);
    // Nothing when the application did not come up with the keyboard focus; why says what failed.
    static std::unique_ptr<X11Witness> start(WitnessKind kind, const std::string& displayName,
                                             std::string& why);

    ~X11Witness();
    X11Witness(const X11Witness&) = delete;
    X11Witness& operator=(const X11Witness&) = delete;

    // The next report, or nothing within timeout seconds.
    std::optional<WitnessReport> nextReport(double timeout);

  private:
    X11Witness(pid_t pid, int reports, std::string folder)
        : pid_(pid), reports_(reports), folder_(std::move(folder)) {}
    std::optional<std::string> nextLine(double timeout);

    pid_t pid_;
    int reports_;
    std::string folder_;
    std::string pending_;
};

}  // namespace tovelo::testing
