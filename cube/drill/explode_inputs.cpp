// What an explode read once, when it was made: the rows of a version of its detail data set, and the
// program its computed values use (the parent's, or its own, read from an entry). Either stored
// again since makes the explode again before it is next shown (ensure_table_axes asks).
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "cube/computed/computed_program.h"
#include "cube/drill/drill_state.h"
#include "voqhost/catalog.h"
#include "voqhost/program_runtime.h"

namespace voq::cube {

std::optional<EntryVersion> data_set_file_version(const char* library, const char* member) {
  const std::optional<std::filesystem::path> path =
      host_member_path(std::string_view(library, 8), std::string_view(member, 8), "sqlite");
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  return EntryVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool explode_data_replaced(const TableRecord* table) {
  for (const ExplodeRecord* e = table != nullptr ? table->explodes : nullptr; e != nullptr; e = e->next) {
    if (e->data_version_known && data_set_file_version(e->data_library, e->data_member) != e->data_version)
      return true;
    if (e->sub_model != nullptr && host_program_entry_replaced(program_parent(e->sub_model), false))
      return true;
  }
  return false;
}

}  // namespace voq::cube
