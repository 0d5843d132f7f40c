// Change subscriptions: startQuery, watchIdentity and unsubscribe, and the clean-up of an
// environment's subscriptions when it ends.
#pragma once

#include <node_api.h>

namespace orvo {

// The environment clean-up hook; registered for each environment with the environment
// itself as its argument.
void CleanupSubscriptions(void* environment);

}  // namespace orvo
