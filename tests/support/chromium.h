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
