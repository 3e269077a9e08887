#pragma once

namespace kolvex {

// What a close request on a window does.
enum class CloseAction {
    AskPage, // hand the request to the page, which may refuse it
    Destroy, // close the window now
};

enum class PageState {
    Responsive,
    Unresponsive, // busy, for example writing a large board
    Gone,         // its web process died
};

// Decides close requests for one window. A page that asked to decide its
// closes is asked even while it is busy, since it may be saving and its
// board must not be lost; a second close while it is still busy closes the
// window, so a hung page can never keep it open. A page that is gone
// cannot answer, so the window closes at once.
class ClosePolicy {
public:
    CloseAction decide(bool is_intercepted, PageState page);

private:
    bool m_asked_while_unresponsive = false;
};

}
