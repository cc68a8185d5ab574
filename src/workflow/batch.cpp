#include "batch.h"

#include "atomicfile.h"
#include "errors.h"
#include "naming.h"
#include "parallel.h"
#include "workflow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

namespace workflow {

namespace {

namespace fs = std::filesystem;

// Where a path lands: its file when it exists, and its name with links and dots resolved as far as
// the path exists.
struct Place {
    std::optional<FileId> file;
    std::string name;
};

Place placeOf(const std::string& path)
{
    Place place;
    place.file = fileIdOf(path);
    std::error_code error;
    fs::path name = fs::weakly_canonical(path, error);
    if (error)
        name = fs::absolute(path, error).lexically_normal();
    place.name = name.string();
    return place;
}

// Outcomes known before anything runs: skipped inputs. Throws OutputCollision.
std::vector<std::optional<Outcome>> plan(const std::vector<Job>& jobs)
{
    std::vector<std::optional<Outcome>> outcomes(jobs.size());
    std::vector<std::optional<Place>> outputs(jobs.size());
    std::unordered_map<std::string, std::size_t> byName;
    std::map<FileId, std::size_t> byFile;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].output.standardOutput)
            continue;
        outputs[i] = placeOf(plannedPath(jobs[i]));
        byName.emplace(outputs[i]->name, i);
        if (outputs[i]->file)
            byFile.emplace(*outputs[i]->file, i);
    }

    // An input that another job writes is a result, perhaps of an earlier run; reading it while it
    // is replaced would be a race.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].standardInput)
            continue;
        const Place input = placeOf(jobs[i].input);
        std::optional<std::size_t> writer;
        if (const auto found = byName.find(input.name); found != byName.end() && found->second != i)
            writer = found->second;
        if (input.file)
            if (const auto found = byFile.find(*input.file); found != byFile.end() && found->second != i)
                writer = found->second;
        if (!writer)
            continue;
        Outcome skipped;
        skipped.skipped = true;
        skipped.message = withPath(text(MessageId::OutputOfInput), displayPath(jobs[*writer].input));
        outcomes[i] = std::move(skipped);
    }

    std::unordered_map<std::string, std::size_t> written;
    std::map<FileId, std::size_t> writtenFiles;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!outputs[i] || outcomes[i])
            continue;
        const auto [byNameAt, newName] = written.emplace(outputs[i]->name, i);
        if (!newName)
            throw OutputCollision(jobs[byNameAt->second].input, jobs[i].input, plannedPath(jobs[i]));
        if (outputs[i]->file) {
            const auto [byFileAt, newFile] = writtenFiles.emplace(*outputs[i]->file, i);
            if (!newFile)
                throw OutputCollision(jobs[byFileAt->second].input, jobs[i].input, plannedPath(jobs[i]));
        }
    }
    return outcomes;
}

// One job's share of the budget: the whole peak, taken when its reader allocates the first raster
// (the size known, nothing large allocated yet) and given back when the job ends, all but the raster
// memory its worker keeps for the next job (KeepRasters), which stays counted as the worker's.
class JobMemory {
public:
    JobMemory(MemoryBudget& budget, const std::optional<Size>& resize, std::function<bool()> cancelled,
              std::uint64_t& kept)
        : m_budget(budget), m_resize(resize), m_cancelled(std::move(cancelled)), m_kept(kept),
          m_gate([this](int width, int height, int bitCount, std::uint64_t bytes) {
              admit(width, height, bitCount, bytes);
          }),
          m_previous(setRasterGate(&m_gate))
    {
    }
    JobMemory(const JobMemory&) = delete;
    JobMemory& operator=(const JobMemory&) = delete;
    ~JobMemory()
    {
        setRasterGate(m_previous);
        const std::uint64_t held = m_taken + m_kept;
        std::uint64_t keeping = KeepRasters::bytes();
        if (keeping > held) {
            KeepRasters::release();
            keeping = 0;
        }
        m_kept = keeping;
        if (held != keeping)
            m_budget.release(held - keeping);
    }

private:
    void admit(int width, int height, int bitCount, std::uint64_t bytes)
    {
        if (m_admitted)
            return;
        m_admitted = true;
        const std::uint64_t need = peakBytes(width, height, bitCount, bytes, m_resize);
        // A first raster made in the kept memory costs only what it uses beyond it, if the rest fits
        // now.
        const std::uint64_t reused = std::min(bytes, m_kept);
        if (m_kept != 0 && KeepRasters::bytes() == m_kept && KeepRasters::serves(bytes) && need >= reused &&
            m_budget.tryAcquire(need - reused)) {
            m_taken = need - reused;
            return;
        }
        // Nothing is held while waiting, so that workers waiting for each other's memory cannot
        // hold it all.
        KeepRasters::release();
        if (m_kept != 0) {
            m_budget.release(m_kept);
            m_kept = 0;
        }
        if (!m_budget.acquire(need, m_cancelled))
            throw Cancelled();
        m_taken = need;
    }

    MemoryBudget& m_budget;
    std::optional<Size> m_resize;
    std::function<bool()> m_cancelled;
    std::uint64_t& m_kept; // the worker's kept raster memory, counted in the budget
    RasterGate m_gate;
    RasterGate* m_previous;
    bool m_admitted = false;
    std::uint64_t m_taken = 0;
};

// A worker's raster memory kept from job to job, and its count in the budget.
struct WorkerMemory {
    explicit WorkerMemory(MemoryBudget& shared) : budget(shared) {}
    WorkerMemory(const WorkerMemory&) = delete;
    WorkerMemory& operator=(const WorkerMemory&) = delete;
    ~WorkerMemory()
    {
        KeepRasters::release();
        budget.release(kept);
    }
    MemoryBudget& budget;
    KeepRasters keep;
    std::uint64_t kept = 0;
};

} // namespace

bool MemoryBudget::acquire(std::uint64_t bytes, const std::function<bool()>& cancelled)
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_nextTicket++;
    m_waiting.push_back(ticket);
    const auto fits = [&] {
        return m_waiting.front() == ticket && (m_taken == 0 || (bytes <= m_total && m_taken <= m_total - bytes));
    };
    while (!fits()) {
        if (cancelled && cancelled()) {
            m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
            m_changed.notify_all();
            return false;
        }
        if (cancelled)
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        else
            m_changed.wait(lock);
    }
    m_waiting.pop_front();
    m_taken += bytes;
    m_changed.notify_all();
    return true;
}

bool MemoryBudget::tryAcquire(std::uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    if (!m_waiting.empty() || (m_taken != 0 && (bytes > m_total || m_taken > m_total - bytes)))
        return false;
    m_taken += bytes;
    return true;
}

void MemoryBudget::release(std::uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_taken -= std::min(bytes, m_taken);
    }
    m_changed.notify_all();
}

std::uint64_t MemoryBudget::taken() const
{
    std::lock_guard lock(m_mutex);
    return m_taken;
}

std::size_t MemoryBudget::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

std::uint64_t peakBytes(int width, int height, int bitCount, std::uint64_t firstBytes, const std::optional<Size>& resize)
{
    const auto rows = static_cast<std::uint64_t>(std::max(height, 0));
    const std::uint64_t full = rowStride(width, 24) * rows;
    // Converting to 24 bits holds the file's raster and the new one side by side.
    std::uint64_t peak = firstBytes + (bitCount == 24 ? 0 : full);
    if (resize && (resize->width != width || resize->height != height)) {
        const auto newWidth = static_cast<std::uint64_t>(std::max(resize->width, 0));
        const auto newHeight = static_cast<std::uint64_t>(std::max(resize->height, 0));
        // The passes' tables take at most 32 bytes per sample of the axis they make.
        const std::uint64_t tables = 32 * (newWidth + newHeight + 1);
        const std::uint64_t wide = resize->width != width ? rowStride(resize->width, 24) * rows : 0;
        const std::uint64_t tall = resize->height != height ? rowStride(resize->width, 24) * newHeight : 0;
        // Each pass reads one raster and writes the next.
        peak = std::max({peak, full + wide + tables, (wide != 0 ? wide : full) + tall + tables});
    }
    return peak;
}

OutputCollision::OutputCollision(const std::string& first, const std::string& second, const std::string& output)
    : TomarelError(MessageId::SameOutput,
                   withValues(text(MessageId::SameOutput), {displayPath(first), displayPath(second), displayPath(output)}),
                   output)
{
}

void runBatch(const std::vector<Job>& jobs, unsigned workers,
              const std::function<void(std::size_t index, const Outcome& outcome)>& done,
              const std::function<Observer(std::size_t index)>& observerFor, std::uint64_t memoryBudget)
{
    const std::size_t count = jobs.size();
    std::vector<std::optional<Outcome>> outcomes = plan(jobs);
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));

    MemoryBudget budget(memoryBudget);
    std::mutex outcomeMutex;
    std::condition_variable outcomeReady;
    std::atomic<std::size_t> next{0};

    // Each worker counts as a running job (parallel.h) from the start, so that the first jobs to
    // begin do not take for their rows or bands the processors that the workers still starting are
    // about to need. run() counts itself before it first asks whether to stop; from that question
    // on, the worker's placeholder is given back.
    std::vector<std::optional<RunningJob>> starting(workers > 1 ? workers : 0);
    for (auto& placeholder : starting)
        placeholder.emplace();

    const auto runIndex = [&](std::size_t index, std::optional<RunningJob>* placeholder, WorkerMemory& memory) {
        {
            std::lock_guard lock(outcomeMutex);
            if (outcomes[index])
                return;
        }
        Outcome outcome;
        try {
            Observer observer = observerFor ? observerFor(index) : Observer{};
            observer.note = [&outcome, forward = std::move(observer.note)](const std::string& text) {
                outcome.notes.push_back(text);
                if (forward)
                    forward(text);
            };
            if (placeholder != nullptr && *placeholder)
                observer.cancelled = [placeholder, asked = std::move(observer.cancelled)] {
                    placeholder->reset();
                    return asked && asked();
                };
            JobMemory share(budget, jobs[index].resize, observer.cancelled, memory.kept);
            outcome.output = run(jobs[index], observer);
        } catch (const OutputExists& kept) {
            outcome.skipped = true;
            outcome.message = kept.what();
        } catch (const Cancelled&) {
            outcome.failed = true;
            outcome.cancelled = true;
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
    const auto worker = [&](unsigned self) {
        WorkerMemory memory(budget);
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            runIndex(index, &starting[self], memory);
            starting[self].reset();
        }
        starting[self].reset();
    };

    std::vector<std::thread> threads;
    if (workers > 1)
        for (unsigned i = 0; i < workers; ++i)
            threads.emplace_back(worker, i);
    std::optional<WorkerMemory> ownMemory;
    if (workers <= 1)
        ownMemory.emplace(budget);
    for (std::size_t index = 0; index < count; ++index) {
        if (workers <= 1)
            runIndex(index, nullptr, *ownMemory);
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
