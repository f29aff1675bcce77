#include "app/move_over_running_copy.hpp"

#include <cstdio>
#include <iostream>
#include <string>

#include "app/move_to_applications.hpp"
#include "platform/system/console.hpp"
#include "platform/system/instance_lock.hpp"
#include "ui/move_texts.hpp"
#include "ui/qt/qt_desktop.hpp"

namespace tovelo {

void sayAlreadyRunning(std::optional<pid_t> holder) {
    if (holder) {
        std::fprintf(stderr,
                     "tovelo-receiver: the receiver is already running (process %d); quit it before starting "
                     "another.\n",
                     static_cast<int>(*holder));
    } else {
        std::fputs("tovelo-receiver: the receiver is already running; quit it before starting another.\n",
                   stderr);
    }
}

void sayShowingPanel(std::optional<pid_t> holder) {
    writeToStandardOutput(holder
                              ? "Tovelo Receiver is already running (process " + std::to_string(*holder) +
                                    "): it shows its panel now.\n"
                              : std::string("Tovelo Receiver is already running: it shows its panel now.\n"));
}

namespace {

// Long enough for a receiver to let its phones go and tear down; one that hangs is not waited for forever.
constexpr double holderQuitSeconds = 10;

// The move, with the running copy asked to quit first; the moved copy is to start in this process's place.
MoveOutcome moveOverHolder(const std::filesystem::path& executable, const std::filesystem::path& lockPath,
                           std::optional<std::filesystem::path>& moved) {
    return moveRunningCopy(executable, lockPath, true, moved,
                           [&lockPath] { InstanceLock::askHolderToQuit(lockPath, holderQuitSeconds); });
}

}  // namespace

int offerMoveOverRunningCopy(const std::filesystem::path& executable, const std::filesystem::path& lockPath,
                             std::optional<pid_t> holder) {
    // Asked where it can be read; an answer that never comes (no input) is "Not Now".
    if (!standardOutputIsTerminal()) {
        sayAlreadyRunning(holder);
        return 1;
    }
    writeToStandardOutput(std::string("Tovelo Receiver is already running.\n\n") + moveQuestionTitle + "\n" +
                          moveQuestionText + "\nType m to " + moveButtonTitle + ", or press Enter for " +
                          notNowButtonTitle + ".\n");
    std::string answer;
    if (!std::getline(std::cin, answer) || answer != "m") {
        sayAlreadyRunning(holder);
        return 1;
    }
    std::optional<std::filesystem::path> moved;
    const auto outcome = moveOverHolder(executable, lockPath, moved);
    if (!outcome.moved || !moved) {
        writeToStandardOutput(std::string(moveFailedTitle) + "\n" + outcome.failureText + "\n");
        sayAlreadyRunning(InstanceLock::holder(lockPath));
        return 1;
    }
    // The moved copy takes over this terminal; when the old one did not quit in time it says so itself.
    return becomeMovedCopy(*moved);
}

int offerMoveOverRunningCopy(const std::filesystem::path& executable, const std::filesystem::path& lockPath,
                             std::optional<pid_t> holder, std::unique_ptr<QtDesktop> desktop) {
    std::optional<std::filesystem::path> moved;
    QtDesktop& toolkit = *desktop;
    toolkit.askQuestion(
        moveQuestionTitle, moveQuestionText, moveButtonTitle, notNowButtonTitle, [&](bool accepted) {
            if (!accepted) {
                toolkit.stop();
                return;
            }
            const auto outcome = moveOverHolder(executable, lockPath, moved);
            if (outcome.moved && moved) {
                toolkit.stop();
                return;
            }
            moved.reset();
            toolkit.showWarning(moveFailedTitle, outcome.failureText, [&toolkit] { toolkit.stop(); });
        });
    toolkit.run();
    desktop.reset();
    if (!moved) {
        const auto stillHeld = InstanceLock::holder(lockPath);
        sayAlreadyRunning(stillHeld ? stillHeld : holder);
        return 1;
    }
    return becomeMovedCopy(*moved);
}

}  // namespace tovelo
