// Many jobs at once: a pool of workers, outcomes handed back in the jobs' order.
#pragma once

#include "workflow.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace workflow {

struct Outcome {
    bool failed = false;
    std::string output;  // the path written, when it did not fail
    std::string message; // the failure's text (the catalogue's, in the current language)
};

// Runs every job on up to `workers` threads (0: one per processor; never more than there are jobs).
// done(index, outcome) is called on the calling thread, in the order of jobs, as soon as each outcome
// and all before it are known. observerFor, when given, makes the observer of each job; it is called
// on the worker thread that runs that job.
void runBatch(const std::vector<Job>& jobs, unsigned workers,
              const std::function<void(std::size_t index, const Outcome& outcome)>& done,
              const std::function<Observer(std::size_t index)>& observerFor = {});

} // namespace workflow
