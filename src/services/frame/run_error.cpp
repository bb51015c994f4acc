#include "services/frame/run_error.h"

#include <algorithm>
#include <string>

#include "platform/current.h"
#include "services/frame/action_lists.h"
#include "services/frame/failure_state.h"
#include "services/frame/run_state.h"

namespace korvelin::frame {

using detail::run;

ServiceCall::ServiceCall(const Site& site) : site_(site), outermost_(run.active_site == nullptr) {
    if (outermost_) run.active_site = &site_;
}

ServiceCall::~ServiceCall() {
    if (outermost_) {
        run.active_site = nullptr;
        run.subject = {};
    }
}

void note_subject(std::string_view subject) noexcept { run.subject = subject; }

void raise_run_error(Failure failure, std::string_view reason) {
    std::string typed = platform::dos().refusal_subject();
    if (typed.empty()) {
        // An MS-DOS path takes either separator; the line shows it with one.
        run.failure_subject = std::string(run.subject);
        std::replace(run.failure_subject.begin(), run.failure_subject.end(), '/', '\\');
    } else {
        run.failure_subject = std::move(typed);
    }
    std::string refused = platform::dos().take_refusal_reason();
    run.failure_reason = refused.empty() ? std::string(reason) : std::move(refused);
    // The failing call is the converter's call into the services that is active now; a raise
    // outside every service call (the converter's own failure, say) has no return point.
    run.failure_site = run.active_site != nullptr ? std::optional(*run.active_site) : std::nullopt;
    run.position = run.active_site != nullptr ? position_of(*run.active_site) : FailurePosition{converter_paragraph, 0};
    run.failure = failure;
    detail::run_raise_actions();
    // The four conditions under which the trap takes a failure.
    run.goes_to_trap = run.started && !run.in_trap && is_run_error(failure) && run.trap != nullptr;
    throw RunError{failure};
}

}  // namespace korvelin::frame
