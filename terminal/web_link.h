// Label1 as a link: red under the pointer, blue once the pointer is over the bare window, and a
// click opens the home page. Every move sets the colour again.
#pragma once

#include "window.h"

namespace terminal {

class WebLink {
public:
    WebLink(Window& window, Desktop& desktop);

    void pointerOverLink();
    void pointerOverWindow();
    void click();

private:
    Window& window_;
    Desktop& desktop_;
};

}  // namespace terminal
