#pragma once

// The context lives with the run loops in platform/runtime; the services
// here keep naming it as they always have.
#include "platform/runtime/AppContext.h"

using platform::AppContext;
