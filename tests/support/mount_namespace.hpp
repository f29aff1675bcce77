// Runs a piece of a test in a child process with a mount namespace of its own, where it may mount freely
// without touching the machine's mounts. Needs root or unprivileged user namespaces.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tovelo::testing {

// The child's exit status (what `body` returned), or nothing when no mount namespace could be made; then
// *whyNot says why. `body` must not use GoogleTest assertions: it runs in the child.
std::optional<int> inMountNamespace(const std::function<int()>& body, std::string* whyNot);

// Binds folder onto itself read-only, inside the namespace. False with errno set when it cannot.
bool bindReadOnly(const std::string& folder);

}  // namespace tovelo::testing
