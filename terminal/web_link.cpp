/*
 * Turns pointer moves and clicks into calls on the window and the desktop, keeping no record of
 * the link's colour itself.
 */
#include "web_link.h"

#include "home_page.h"

namespace terminal {

WebLink::WebLink(Window& window, Desktop& desktop) : window_(window), desktop_(desktop) {}

void WebLink::pointerOverLink() {
    window_.setLinkColour(LinkColour::Red);
}

void WebLink::pointerOverWindow() {
    window_.setLinkColour(LinkColour::Blue);
}

void WebLink::click() {
    desktop_.openPage(kHomePageUrl, window_.nativeHandle());
}

}  // namespace terminal
