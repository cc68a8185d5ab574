// The tone-all command's pieces that do not need the window: one picture run off the GUI thread, and
// the summary of a run.
#pragma once

#include "batch.h"

#include <QString>
#include <QStringList>

#include <cstddef>

// Runs one job by the workflow's batch rules on a worker thread, while the GUI thread keeps
// handling events (the progress dialog's cancel button among them); returns its outcome.
workflow::Outcome RunInBackground(const workflow::Job& job);

struct BatchResult {
    std::size_t all = 0;
    std::size_t saved = 0;
    std::size_t notStarted = 0;   // left over when the run was cancelled
    QStringList failures;         // "path: message", in the order of the pictures
};

// The status bar's line after a run: how many of all were saved.
QString BatchStatusText(const BatchResult& result);
// The summary box's text when something failed or the run was cancelled; empty when all were saved.
QString BatchSummaryText(const BatchResult& result);
