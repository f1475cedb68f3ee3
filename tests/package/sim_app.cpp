// Links the installed substitute router, as an app's own tests would (nothing is started here:
// its ports belong to the sandbox).
#include <iostream>

#include "sim/SubstituteRouter.h"

int main() {
    sim::SubstituteRouter router;
    router.pluginCenter.reply(614, sim::Reply{"{\"code\":0,\"isValid\":true}"});
    std::cout << "sim: " << router.pluginCenter.name() << " " << router.pluginCenter.port()
              << std::endl;
    return router.pluginCenter.running() ? 1 : 0;
}
