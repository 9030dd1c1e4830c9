// Host objects, classes, tasks and the method service (interface 0x300ea), one header each; this one
// includes them all.
#pragma once

#include "voqhost/classes.h"
#include "voqhost/host_classes.h"
#include "voqhost/method_service.h"
#include "voqhost/tasks.h"
