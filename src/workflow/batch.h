// Many jobs at once: a pool of workers under one memory budget, outcomes handed back in the jobs'
// order.
#pragma once

#include "workflow.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace workflow {

struct Outcome {
    bool failed = false;    // also when cancelled
    bool cancelled = false; // stopped by the observer, or never started after it asked to stop
    bool skipped = false;   // not run, and no failure: message says why
    std::string output;     // the path written, when it was written
    std::string message;    // the failure's text or the skip's note (the catalogue's, in the current language)
    std::vector<std::string> notes; // what the result left out, one line each, in the order said
};

// What the pictures in flight of one batch may take together unless a single one needs more.
inline constexpr std::uint64_t defaultMemoryBudget = std::uint64_t{2} << 30;

// Memory shared by the jobs of a batch and handed out in the order asked for: a request waits until
// it fits beside what is taken, or until nothing is taken (so one larger than the whole budget runs
// alone), and no later request passes a waiting one.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : m_total(total) {}
    // Takes bytes; false, with nothing taken, when cancelled() turns true while waiting.
    [[nodiscard]] bool acquire(std::uint64_t bytes, const std::function<bool()>& cancelled = {});
    // Takes bytes only if that needs no wait (nobody waiting, and they fit now); false otherwise.
    [[nodiscard]] bool tryAcquire(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    std::uint64_t taken() const;
    std::size_t waiting() const;

private:
    const std::uint64_t m_total;
    std::uint64_t m_taken = 0;
    std::uint64_t m_nextTicket = 0;
    std::deque<std::uint64_t> m_waiting; // tickets in the order asked
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The memory a job needs at its peak (reading, converting to 24 bits, each pass of its resize) once
// its reader allocates the first raster: width x height at bitCount bits in firstBytes.
std::uint64_t peakBytes(int width, int height, int bitCount, std::uint64_t firstBytes, const std::optional<Size>& resize);

// Two jobs of one batch that would write the same output, found before anything runs.
struct OutputCollision : TomarelError {
    OutputCollision(const std::string& first, const std::string& second, const std::string& output);
};

// Runs every job on up to `workers` threads (0: one per processor; never more than there are jobs),
// the pictures in flight kept under memoryBudget bytes. Before anything runs, two jobs with one
// output throw OutputCollision, and a job whose input is the output of another job of the batch is
// skipped with a note naming that job's input. A job whose existing result is kept is skipped too.
// done(index, outcome) is called on the calling thread, in the order of jobs, as soon as each outcome
// and all before it are known. observerFor, when given, makes the observer of each job; it is called
// on the worker thread that runs that job, as the job starts. Notes go into the outcome (and to the
// observer's own note, when it has one).
void runBatch(const std::vector<Job>& jobs, unsigned workers,
              const std::function<void(std::size_t index, const Outcome& outcome)>& done,
              const std::function<Observer(std::size_t index)>& observerFor = {},
              std::uint64_t memoryBudget = defaultMemoryBudget);

} // namespace workflow
