#include "batch.h"

#include "errors.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace workflow {

void runBatch(const std::vector<Job>& jobs, unsigned workers,
              const std::function<void(std::size_t index, const Outcome& outcome)>& done,
              const std::function<Observer(std::size_t index)>& observerFor)
{
    const std::size_t count = jobs.size();
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));

    std::vector<std::optional<Outcome>> outcomes(count);
    std::mutex outcomeMutex;
    std::condition_variable outcomeReady;
    std::atomic<std::size_t> next{0};

    const auto runIndex = [&](std::size_t index) {
        Outcome outcome;
        try {
            const Observer observer = observerFor ? observerFor(index) : Observer{};
            outcome.output = run(jobs[index], observer);
        } catch (const std::exception& failure) {
            outcome.failed = true;
            outcome.message = failureText(failure);
        }
        {
            std::lock_guard lock(outcomeMutex);
            outcomes[index] = std::move(outcome);
        }
        outcomeReady.notify_one();
    };
    const auto worker = [&] {
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1))
            runIndex(index);
    };

    std::vector<std::thread> threads;
    if (workers > 1)
        for (unsigned i = 0; i < workers; ++i)
            threads.emplace_back(worker);
    for (std::size_t index = 0; index < count; ++index) {
        if (workers <= 1)
            runIndex(index);
        Outcome outcome;
        {
            std::unique_lock lock(outcomeMutex);
            outcomeReady.wait(lock, [&] { return outcomes[index].has_value(); });
            outcome = std::move(*outcomes[index]);
        }
        done(index, outcome);
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace workflow
