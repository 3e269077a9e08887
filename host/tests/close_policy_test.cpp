/*
 * Runs scripted sequences of close requests through a fresh ClosePolicy per sequence and checks
 * each decision: unintercepted requests and gone pages are destroyed at once, a responsive page is
 * asked every time, and an unresponsive page is asked once and then destroyed, unless it answered
 * in between.
 */
#include "core/close_policy.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kolvex::CloseAction;
using kolvex::ClosePolicy;
using kolvex::PageState;

struct Request {
    bool is_intercepted;
    PageState page;
    CloseAction expected;
};

// Each sequence runs on one fresh policy, request after request.
std::vector<Request> const unintercepted { { false, PageState::Responsive, CloseAction::Destroy } };
std::vector<Request> const responsive_page_decides_every_time {
    { true, PageState::Responsive, CloseAction::AskPage },
    { true, PageState::Responsive, CloseAction::AskPage },
};
std::vector<Request> const busy_page_is_asked_once_then_forced {
    { true, PageState::Unresponsive, CloseAction::AskPage },
    { true, PageState::Unresponsive, CloseAction::Destroy },
};
// The responsive request in the middle resets the policy, so the next unresponsive request is
// asked again rather than forced.
std::vector<Request> const busy_page_that_recovers_is_asked_again {
    { true, PageState::Unresponsive, CloseAction::AskPage },
    { true, PageState::Responsive, CloseAction::AskPage },
    { true, PageState::Unresponsive, CloseAction::AskPage },
};
std::vector<Request> const gone_page_closes_at_once { { true, PageState::Gone, CloseAction::Destroy } };

struct Sequence {
    char const* name;
    std::vector<Request> requests;
};

class ClosePolicySequence : public testing::TestWithParam<Sequence> { };

TEST_P(ClosePolicySequence, DecidesEachRequest)
{
    // The policy keeps state between calls, so each sequence builds its own.
    ClosePolicy policy;
    auto const& requests = GetParam().requests;
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(policy.decide(requests[i].is_intercepted, requests[i].page), requests[i].expected) << "request " << i;
}

// The name generator shows each instance under its sequence's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Close, ClosePolicySequence,
    testing::Values(Sequence { "Unintercepted", unintercepted },
        Sequence { "ResponsivePageDecidesEveryTime", responsive_page_decides_every_time },
        Sequence { "BusyPageIsAskedOnceThenForced", busy_page_is_asked_once_then_forced },
        Sequence { "BusyPageThatRecoversIsAskedAgain", busy_page_that_recovers_is_asked_again },
        Sequence { "GonePageClosesAtOnce", gone_page_closes_at_once }),
    [](testing::TestParamInfo<Sequence> const& info) { return std::string(info.param.name); });

}
