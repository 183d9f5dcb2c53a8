// The guard: the one way in which a failure of a user action reaches the user.
//
// Qt's event loop must never see an exception: one that leaves a slot or an event handler ends
// the loop or the program. So every click handler of the window and every action of the grid
// (a key it handles, an edited cell it applies, a row it deletes) runs inside Guarded, which
// hands a failure to Application().ReportError: the error box shows it (nothing for EAbort),
// and when the box is closed the event loop goes on with the next event and the window stays
// usable. What the handler had done before the failure stays done; nothing is rolled back.
//
//     connect(button, &QPushButton::clicked, form, Guard([form] { form->Button1Click(); }));
//     if (!Guarded([&] { dataSet.Post(); })) { /* the failure was reported */ }
//
// Nothing else catches failures: handlers and the code below them let them travel up to here.
#pragma once

#include "app/Application.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace velmora {

namespace detail {

// The last resort when the report itself fails (out of memory while building the box).
inline void ReportFailureOfReport(const char* what) noexcept {
    std::fprintf(stderr, "%s\n", what);
}

} // namespace detail

// Runs the action; a failure that leaves it goes to Application().ReportError. True when the
// action ended normally, false when it failed (whether or not a box was shown).
template <class Action> bool Guarded(Action&& action) noexcept {
    try {
        std::invoke(std::forward<Action>(action));
        return true;
    } catch (const std::exception& failure) {
        try {
            Application().ReportError(failure);
        } catch (const std::exception& reportFailure) {
            detail::ReportFailureOfReport(reportFailure.what());
        } catch (...) {
            detail::ReportFailureOfReport("");
        }
    } catch (...) {
        // Not a failure kind of the program; shown like one, with no text of its own.
        try {
            Application().ReportError(std::runtime_error(""));
        } catch (...) {
            detail::ReportFailureOfReport("");
        }
    }
    return false;
}

// Wraps an action as a slot: the returned callable runs it inside Guarded, with the arguments
// that the signal hands over when the action takes them, else with none.
template <class Action> auto Guard(Action action) {
    return [action = std::move(action)](auto&&... args) mutable {
        Guarded([&] {
            if constexpr (std::is_invocable_v<Action&, decltype(args)...>) {
                std::invoke(action, std::forward<decltype(args)>(args)...);
            } else {
                std::invoke(action);
            }
        });
    };
}

} // namespace velmora
