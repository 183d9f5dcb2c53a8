// What the class library's run time does around the program: its modules, initialised in one
// fixed order and finalised in reverse, and the exit steps that run first when the program ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora {

// A module: an initialisation and a finalisation, either of which may be empty. A finalisation
// runs whenever its initialisation was started, also when that failed halfway, so it must cope
// with what was not done.
struct TModule {
    std::string Name;
    std::function<void()> Initialization;
    std::function<void()> Finalization;
};

class TModuleTable {
public:
    void Add(TModule module);
    const std::vector<TModule>& Modules() const noexcept { return modules_; }

    // Initialises every module in order. The count of started initialisations goes up before
    // each one, so a failure leaves (as the failure) with the failing module counted.
    void InitializeModules();
    // Finalises the started modules, newest first, each once; later calls find nothing to do.
    void FinalizeModules();
    int Started() const noexcept { return started_; }

private:
    std::vector<TModule> modules_;
    int started_ = 0;
};

// Steps that run at the start of the exit sequence, the newest first. Each is taken off the
// list before it runs, so a step that fails is not run again.
void AddExitStep(std::function<void()> step);
void RunExitSteps();
bool HaveExitSteps() noexcept;

} // namespace velmora
