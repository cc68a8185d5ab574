/*
 * Runs one job on a worker thread while a local event loop keeps the calling thread handling
 * events, and words the result of a whole run from its counts and failure messages.
 */
#include "batchrun.h"

#include "captions.h"

#include <QEventLoop>
#include <QMetaObject>

#include <thread>

workflow::Outcome RunInBackground(const workflow::Job& job)
{
    workflow::Outcome outcome;
    QEventLoop loop;
    std::thread worker([&] {
        workflow::runBatch({job}, 1, [&](std::size_t, const workflow::Outcome& done) { outcome = done; });
        // Queued, so that a worker that finishes before exec() starts still ends the loop: the
        // call waits in the event queue.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Ends early only when the program quits; the picture in work is finished all the same.
    loop.exec();
    // The worker writes outcome and uses loop by reference, so both have to outlive it.
    worker.join();
    return outcome;
}

QString BatchStatusText(const BatchResult& result)
{
    return caption(Caption::ToneAllDone).arg(result.saved).arg(result.all);
}

QString BatchSummaryText(const BatchResult& result)
{
    if (result.failures.isEmpty() && result.notStarted == 0)
        return {};
    QStringList lines;
    if (!result.failures.isEmpty()) {
        lines.append(caption(Caption::ToneAllFailures).arg(result.saved).arg(result.all).arg(result.failures.size()));
        lines.append(result.failures);
    } else {
        lines.append(BatchStatusText(result));
    }
    if (result.notStarted > 0)
        lines.append(caption(Caption::ToneAllCancelled).arg(result.notStarted));
    return lines.join(QLatin1Char('\n'));
}
