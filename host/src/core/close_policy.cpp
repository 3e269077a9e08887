/*
 * Keeps one flag across calls so a busy page is asked once and the next close while it is still
 * busy destroys the window.
 */
#include "core/close_policy.hpp"

namespace kolvex {

CloseAction ClosePolicy::decide(bool is_intercepted, PageState page)
{
    if (!is_intercepted || page == PageState::Gone) {
        m_asked_while_unresponsive = false;
        return CloseAction::Destroy;
    }
    if (page == PageState::Responsive) {
        m_asked_while_unresponsive = false;
        return CloseAction::AskPage;
    }
    // A responsive or gone page clears the flag, so only two consecutive busy closes lead to
    // Destroy.
    if (m_asked_while_unresponsive)
        return CloseAction::Destroy;
    m_asked_while_unresponsive = true;
    return CloseAction::AskPage;
}

}
