/*
 * Runs two last-in, first-out sequences: a table's module finalisations, tracked by a count, and
 * the exit steps, kept in one process-wide list.
 */
#include "app/System.h"

#include <utility>

namespace velmora {

namespace {

// Built on first use, so static initialisers elsewhere can already add steps.
std::vector<std::function<void()>>& ExitSteps() {
    static std::vector<std::function<void()>> steps;
    return steps;
}

} // namespace

void TModuleTable::Add(TModule module) {
    modules_.push_back(std::move(module));
}

void TModuleTable::InitializeModules() {
    while (started_ < static_cast<int>(modules_.size())) {
        const TModule& module = modules_[static_cast<std::size_t>(started_)];
        ++started_;
        if (module.Initialization) {
            module.Initialization();
        }
    }
}

void TModuleTable::FinalizeModules() {
    // If the second of three initialisations throws, started_ is 2, so indexes 1 and 0 are
    // finalised.
    while (started_ > 0) {
        --started_;
        const TModule& module = modules_[static_cast<std::size_t>(started_)];
        if (module.Finalization) {
            module.Finalization();
        }
    }
}

void AddExitStep(std::function<void()> step) {
    ExitSteps().push_back(std::move(step));
}

void RunExitSteps() {
    // Checked afresh each round, so a step added by a running step runs next.
    while (!ExitSteps().empty()) {
        const std::function<void()> step = std::move(ExitSteps().back());
        ExitSteps().pop_back();
        if (step) {
            step();
        }
    }
}

bool HaveExitSteps() noexcept {
    return !ExitSteps().empty();
}

} // namespace velmora
