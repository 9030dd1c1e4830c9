// What the ZELL Model tells the host's table viewer beyond the viewer protocol: the heading of a
// table (its database, the statistic and analysis variable and the classes held off the axes, the
// class leading the columns) and its pseudo-classes in words.
#pragma once

namespace voq::cube {

// Registers the ZELL Model's facts with the host's table viewer (host_table_facts_register).
void register_viewer_facts();

}  // namespace voq::cube
