// The headless browser the page tests render with, when it is installed.
#pragma once

#include <filesystem>
#include <string>

// The path of the installed Chromium, or empty when there is none (the page tests skip then).
inline std::string installed_chromium() {
  std::string browser;
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(name)) browser = name;
  return browser;
}

// The shell command that has `browser` load `page` headless and write the DOM it built to `dom`; with
// a `profile` directory the browser keeps its state there instead of the user's.
inline std::string dump_dom_command(const std::string& browser, const std::filesystem::path& page,
                                    const std::filesystem::path& dom,
                                    const std::filesystem::path& profile = {}) {
  std::string command = browser + " --headless --no-sandbox --disable-gpu";
  if (!profile.empty()) command += " --user-data-dir='" + profile.string() + "'";
  return command + " --dump-dom 'file://" + page.string() + "' > '" + dom.string() + "' 2>/dev/null";
}
