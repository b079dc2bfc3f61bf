#pragma once

// The shape of a background workflow: what it is called with and what it reports through.
// Plain types only, so media/, imaging/ and the pipelines can take them without widgets.

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>

namespace kvs {

// Set on one thread (the GUI), tested on another (the worker).
using CancelFlag = std::atomic<bool>;
using LogFn = std::function<void(const QString& text)>;
using ProgressFn = std::function<void(int percent, const QString& text)>;
// The workflow: called with cancel, log and progress; returns its result or raises.
using JobFn = std::function<QVariant(const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress)>;

// The callback itself, or one that does nothing when it is empty (a test may pass none).
LogFn or_nothing(const LogFn& log);
ProgressFn or_nothing(const ProgressFn& progress);

// Raises CancelledError ("Process cancelled.") when the flag is set.
void throw_if_cancelled(const CancelFlag& cancel);

} // namespace kvs
