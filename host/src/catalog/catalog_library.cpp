// Library names mapped to directories, and the temporary WORK library.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "entry_files.h"
#include "entry_version.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;

namespace {

// The WORK directory: made on first use, removed with everything in it when the process ends.
struct WorkLibrary {
  // Empty means no WORK directory exists; end() clears it again, so the next look-up of WORK makes
  // a new one.
  fs::path dir;
  ~WorkLibrary() { end(); }
  void end() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    dir.clear();
  }
};

struct Libraries {
  std::map<std::string, fs::path> defined;  // upper-case library name -> directory
  WorkLibrary work;
};

// Built at the first call and destroyed at normal process exit, which is what runs ~WorkLibrary
// and removes the WORK directory.
Libraries& libraries() {
  static Libraries l;
  return l;
}

}  // namespace

namespace voq::host::storage {

std::string upper(std::string_view s) {
  std::string r(s);
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Drops the padding of a fixed-width field: "SALES   " gives "SALES", and a field of blanks or
// NULs gives an empty string. Leading and inner blanks stay.
std::string field_text(std::string_view field) {
  std::size_t n = field.size();
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return std::string(field.substr(0, n));
}

bool name_ok(std::string_view name) {
  return znamver(name.data(), static_cast<int>(name.size())) == 0;
}

}  // namespace voq::host::storage

using namespace voq::host::storage;

fs::path host_temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return fs::path(t);
  return fs::path("/tmp");
}

long host_define_library(std::string_view library_name, const fs::path& dir, LibraryDirectory how) {
  std::string name = field_text(library_name);
  if (!name_ok(name) || name.size() > 8) {
    ypmlog(voq::msg132::kLibraryNameRefused, name);
    return kHostEntryBadName;
  }
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (how == LibraryDirectory::kMustExist) {
      ypmlog(voq::msg132::kLibraryDirectoryMissing, name, dir.string());
      return kHostEntryNoLibrary;
    }
    fs::create_directories(dir, ec);
  }
  // An error from create_directories is tested first, because is_directory would overwrite ec.
  // With ec clear after both, the path exists but is something else.
  if (ec || !fs::is_directory(dir, ec)) {
    ypmlog(voq::msg132::kLibraryUnusable, name, ec ? ec.message() : std::string("not a directory"));
    return kHostEntryNoLibrary;
  }
  std::string key = upper(name);
  // Compared in upper case, so "work" is refused too. host_library_path answers for WORK before it
  // looks in the map, so such a definition would never be used.
  if (key == "WORK") {
    ypmlog(voq::msg132::kLibraryUnusable, name, "WORK is the temporary library");
    return kHostEntryBadName;
  }
  // Stored as an absolute path so that a later change of working directory does not move the
  // library. Defining a name again replaces its directory.
  libraries().defined[key] = fs::absolute(dir, ec);
  sweep_library(dir);  // versions left by writers that died
  return 0;
}

void host_undefine_library(std::string_view library_name) {
  libraries().defined.erase(upper(field_text(library_name)));
}

void host_end_work_library() {
  libraries().work.end();
}

// An empty name means WORK. Other names are looked for among the defined libraries first, then in
// the environment: for "sales" that is VOQLIB_SALES.
std::optional<fs::path> host_library_path(std::string_view library_name) {
  std::string name = field_text(library_name);
  std::string key = upper(name);
  Libraries& libs = libraries();
  if (key.empty() || key == "WORK") {
    if (libs.work.dir.empty()) {
      std::string templ = (host_temp_dir() / "voqwork-XXXXXX").string();
      // mkdtemp overwrites the X's in the string's own buffer, so templ holds the real directory
      // name afterwards.
      if (mkdtemp(templ.data()) == nullptr) {
        ypmlog(voq::msg132::kWorkLibraryFailed, std::error_code(errno, std::generic_category()).message());
        return std::nullopt;
      }
      libs.work.dir = templ;
      // Locks the new directory, so that another process's sweep leaves it alone, and removes
      // those whose owners have ended.
      claim_work_directory(libs.work.dir, host_temp_dir());
    }
    return libs.work.dir;
  }
  if (!name_ok(name) || name.size() > 8) {
    ypmlog(voq::msg132::kLibraryNameRefused, name);
    return std::nullopt;
  }
  if (auto it = libs.defined.find(key); it != libs.defined.end()) return it->second;
  std::string var = "VOQLIB_" + key;
  if (const char* v = std::getenv(var.c_str()); v && *v) {
    // Goes through the same checks as an explicit definition and is kept, so later look-ups use
    // the map until the library is undefined.
    if (host_define_library(key, fs::path(v), LibraryDirectory::kMustExist) != 0) return std::nullopt;
    return libs.defined[key];
  }
  ypmlog(voq::msg132::kLibraryUndefined, name);
  return std::nullopt;
}

std::optional<fs::path> host_member_path(std::string_view library, std::string_view member,
                                         std::string_view suffix) {
  std::string m = field_text(member);
  std::string s = field_text(suffix);
  if (!name_ok(m) || (!s.empty() && !name_ok(s))) {
    ypmlog(voq::msg132::kNameRefused, m.empty() ? s : m);
    return std::nullopt;
  }
  auto dir = host_library_path(library);
  if (!dir) return std::nullopt;
  // File names are lower case: member "SALES   " with suffix "DATA" gives sales.data, and a blank
  // suffix gives just sales.
  std::string file = lower(m);
  if (!s.empty()) file += "." + lower(s);
  return *dir / file;
}
