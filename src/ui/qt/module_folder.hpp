// Where the desktop module may come from. A library is code run with the user's rights, so it is taken only
// from a folder no one but the user and root can change: a module planted beside a copy in a shared or
// another user's folder is refused, never loaded.
#pragma once

#include <filesystem>
#include <string>

namespace tovelo {

// The module's folder, opened and checked, or why it may not be used.
class TrustedModuleFolder {
  public:
    enum class Outcome { trusted, missing, refused };

    TrustedModuleFolder() = default;
    ~TrustedModuleFolder();
    TrustedModuleFolder(TrustedModuleFolder&& other) noexcept;
    TrustedModuleFolder& operator=(TrustedModuleFolder&& other) noexcept;

    // Opens the module moduleFolder/moduleName of the program in executableFolder (absolute, real paths).
    // Trusted when the program's folder, the module file, its folder and each folder above it up to / are
    // the user's or root's and none of them can be written by the group or others, with one exception: a
    // folder above the module's that belongs to root and has the sticky bit (/tmp) may be crossed, since
    // the entries of others in it cannot replace the user's own. No part may be a symbolic link.
    static TrustedModuleFolder open(const std::filesystem::path& executableFolder,
                                    const std::filesystem::path& moduleFolder, const std::string& moduleName);

    Outcome outcome() const { return outcome_; }
    // When refused: which part and why ("“/tmp/x” can be changed by other users"); when missing: the path.
    const std::string& problem() const { return problem_; }
    // When trusted: the module's path through the open folder, which names the checked folder even if the
    // path it was reached by changes.
    std::string loadPath() const;

  private:
    int folder_ = -1;
    std::string moduleName_;
    Outcome outcome_ = Outcome::missing;
    std::string problem_;
};

}  // namespace tovelo
