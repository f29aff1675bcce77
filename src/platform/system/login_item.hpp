// Opening at login through an XDG autostart entry (freedesktop.org Desktop Application Autostart).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovelo {

enum class LoginItemStatus { enabled, notRegistered };

class LoginItem {
  public:
    virtual ~LoginItem() = default;
    // enabled when the session will start this process's executable at login.
    virtual LoginItemStatus status() const = 0;
    // Makes the session start executable at login. False when the entry could not be written.
    virtual bool registerItem(const std::filesystem::path& executable) = 0;
    // Stops starting it at login. False when an existing entry could not be removed.
    virtual bool unregisterItem() = 0;
};

// $XDG_CONFIG_HOME/autostart/<appId>.desktop (~/.config when XDG_CONFIG_HOME is unset or not absolute).
class XdgAutostartLoginItem : public LoginItem {
  public:
    // currentExecutable is what status() compares the entry's program with (this process's executable).
    XdgAutostartLoginItem(std::string appId, std::string displayName,
                          std::filesystem::path currentExecutable);

    LoginItemStatus status() const override;
    bool registerItem(const std::filesystem::path& executable) override;
    bool unregisterItem() override;

    const std::filesystem::path& entryPath() const { return entryPath_; }

    // The folder autostart entries live in for the current environment; nothing without any home folder.
    static std::optional<std::filesystem::path> autostartFolder();
    // The path of the executable this process runs.
    static std::filesystem::path currentProcessExecutable();

  private:
    std::string displayName_;
    std::filesystem::path currentExecutable_;
    std::filesystem::path entryPath_;  // empty when there is no home folder to keep it in
};

// A string value of a desktop entry: a line break, tab or backslash in text is written as its escape, so
// that no text can end the line and add a key of its own.
std::string desktopStringValue(std::string_view text);
// An Exec value for a program path: quoted when it holds reserved characters, then escaped as a string value.
std::string desktopExecValue(const std::filesystem::path& program);
// The arguments of an Exec value (string-value escapes undone, then quoting); nothing when it is malformed.
std::optional<std::vector<std::string>> parseDesktopExec(std::string_view exec);

}  // namespace tovelo
