// Opens a web page in the user's browser.
#pragma once

#include <cstdint>
#include <string>

// On Windows through the shell, owned by the native window `owner`; elsewhere through Qt, which
// on Linux runs xdg-open. Whether a browser came up is not reported: the window has nothing to
// say about it.
void openWebPage(const std::string& url, std::intptr_t owner);
