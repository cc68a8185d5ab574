#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace workflow {

namespace {

std::atomic<unsigned> runningJobs{0};
std::atomic<unsigned> spareTaken{0};

// Below this many bytes per thread a thread's start costs about as much as it saves.
constexpr std::uint64_t bytesPerThread = std::uint64_t{2} << 20;

// The processors this process may run on (taskset and cpusets narrow them), read once.
unsigned processors()
{
    static const unsigned count = [] {
#if defined(__linux__)
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return static_cast<unsigned>(CPU_COUNT(&set));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return count;
}

} // namespace

RunningJob::RunningJob() { runningJobs.fetch_add(1); }

RunningJob::~RunningJob() { runningJobs.fetch_sub(1); }

unsigned threadsFor(std::uint64_t bytes)
{
    const unsigned share = std::max(1u, processors() / std::max(1u, runningJobs.load()));
    return static_cast<unsigned>(std::clamp<std::uint64_t>(bytes / bytesPerThread, 1, share));
}

bool takeSpareProcessor(unsigned helpers)
{
    unsigned taken = spareTaken.load();
    for (;;) {
        const unsigned jobs = std::max(1u, runningJobs.load());
        if (jobs + taken >= processors() || (helpers > 1 && jobs * (helpers + 1) > processors()))
            return false;
        if (spareTaken.compare_exchange_weak(taken, taken + 1))
            return true;
    }
}

void releaseSpareProcessor() { spareTaken.fetch_sub(1); }

void forRowRanges(int rows, unsigned threads, const std::function<void(int first, int count)>& work)
{
    const int parts = static_cast<int>(std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::max(rows, 1))));
    if (parts <= 1) {
        if (rows > 0)
            work(0, rows);
        return;
    }
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto part = [&](int index) {
        // Rows split as evenly as they go: the first rows % parts ranges get one row more.
        const int first = index * (rows / parts) + std::min(index, rows % parts);
        const int count = rows / parts + (index < rows % parts ? 1 : 0);
        try {
            work(first, count);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(parts - 1));
    try {
        for (int index = 1; index < parts; ++index)
            helpers.emplace_back(part, index);
    } catch (...) {
        // No more threads to be had: the calling thread takes the ranges that found none.
        for (int index = static_cast<int>(helpers.size()) + 1; index < parts; ++index)
            part(index);
    }
    part(0);
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

void forEachPiece(int count, unsigned threads, const std::function<void(const std::function<int()>& take)>& work)
{
    // After a failure no more pieces are handed out: the result is lost anyway.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const std::function<int()> take = [&] {
        if (failed.load())
            return -1;
        const int piece = next.fetch_add(1);
        return piece < count ? piece : -1;
    };
    const auto workers = static_cast<int>(std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::max(count, 1))));
    forRowRanges(workers, static_cast<unsigned>(workers), [&](int, int) {
        try {
            work(take);
        } catch (...) {
            failed = true;
            throw;
        }
    });
}

} // namespace workflow
