/*
 * Names the effective user from the password database, cut to 32 bytes, or gives the uid in digits
 * when no usable entry is found.
 */
#include "voqhost/host_user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

std::string host_user_name() {
  const uid_t uid = ::geteuid();
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0')
    return std::string(found->pw_name).substr(0, 32);
  return std::to_string(uid);
}
