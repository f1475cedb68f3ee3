#pragma once

namespace router::detail {

// Installs the SIGTERM handler (empty mask, no flags). The first call also starts the thread
// that runs the termination steps when the handler wakes it.
void installTerminationHandler();

}  // namespace router::detail
