// One picture's rows spread over the processors that the jobs running now leave free.
#pragma once

#include <cstdint>
#include <functional>

namespace workflow {

// Counts a job of this process while it runs: the processors are shared among the running jobs.
class RunningJob {
public:
    RunningJob();
    ~RunningJob();
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;
};

// How many threads may work on the rows of one raster of `bytes` now: this job's share of the
// processors, and no more than keeps a few megabytes for each thread (below that, starting a
// thread costs more than it saves).
unsigned threadsFor(std::uint64_t bytes);

// A processor for the helpers-th extra thread of a running job, taken while no running job or other
// helper holds it; beyond the first, only while every running job could have as many (so that the
// first jobs to ask do not take what the others would need). False when there is none; a true one
// is given back with releaseSpareProcessor once the thread is done.
[[nodiscard]] bool takeSpareProcessor(unsigned helpers);
void releaseSpareProcessor();

// Calls work(first, count) for consecutive ranges that cover rows 0 .. rows - 1, on up to threads
// threads (the calling one among them), and returns when all are done. The first failure of any
// range is rethrown here.
void forRowRanges(int rows, unsigned threads, const std::function<void(int first, int count)>& work);

// Calls work(take) on up to threads threads (the calling one among them) and returns when all are
// done; take() gives each call the next of the pieces 0 .. count - 1 that no call has taken yet, and
// -1 once none is left. A thread held up by a busy processor thus holds up only the piece it has.
// The first failure of any call is rethrown here.
void forEachPiece(int count, unsigned threads, const std::function<void(const std::function<int()>& take)>& work);

} // namespace workflow
