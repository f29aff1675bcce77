// A copy started from a download while the receiver already runs (usually the copy installed earlier):
// instead of only saying so and leaving, it offers the move, which replaces the running copy.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace tovelo {

class QtDesktop;

// Says on standard error that the receiver already runs (as process holder, when known).
void sayAlreadyRunning(std::optional<pid_t> holder);
// Says on standard output that the running receiver (process holder, when known) shows its panel now.
void sayShowingPanel(std::optional<pid_t> holder);

// Asks on the terminal whether to move this copy into the user's applications. Accepted, it asks the
// running copy to quit through the lock, copies itself over and becomes the moved copy; that call does not
// return when all of it works. Otherwise it says that the receiver already runs and returns the exit status.
int offerMoveOverRunningCopy(const std::filesystem::path& executable, const std::filesystem::path& lockPath,
                             std::optional<pid_t> holder);

// The same offer as the desktop's modal question, with the failure alert on screen. The toolkit is let go
// before this process becomes the moved copy.
int offerMoveOverRunningCopy(const std::filesystem::path& executable, const std::filesystem::path& lockPath,
                             std::optional<pid_t> holder, std::unique_ptr<QtDesktop> desktop);

}  // namespace tovelo
