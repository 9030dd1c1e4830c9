// Host-internal: the definitions of the host's own classes.
#pragma once

#include "voqhost/objects.h"

namespace voq::host {

HostClassSpec parent_class_spec();
HostClassSpec font_class_spec();
HostClassSpec viewer_class_spec();
HostClassSpec program_class_spec();
// Forgets what the host classes keep for an object that is being deleted.
void forget_object_state(int32_t object_id);

}  // namespace voq::host
