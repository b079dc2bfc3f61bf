#pragma once

// A job page that presses its own Stop button at an exact point of its workflow.

#include "ui/job_tab.h"

#include <QMetaObject>
#include <QPushButton>
#include <QString>

#include <utility>

namespace kvs::test {

// `Page` (a JobTab) whose job clicks the page's process button when the workflow reports
// `stop_at` as a log line or a progress text. The worker waits until the GUI thread has
// handled the click, so the Stop lands exactly there, every run.
template <typename Page>
class StoppingPage : public Page
{
public:
    template <typename... Args>
    explicit StoppingPage(QString stop_at, Args&&... args)
        : Page(std::forward<Args>(args)...)
        , m_stop_at(std::move(stop_at))
    {
    }

protected:
    JobFn make_job_fn() override
    {
        return
            [this, fn = Page::make_job_fn()](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
                const auto stop_here = [this](const QString& text) {
                    if (text == m_stop_at) {
                        QMetaObject::invokeMethod(
                            this, [this] { this->process_button->click(); }, Qt::BlockingQueuedConnection);
                    }
                };
                return fn(
                    cancel,
                    [&](const QString& line) {
                        log(line);
                        stop_here(line);
                    },
                    [&](int percent, const QString& text) {
                        progress(percent, text);
                        stop_here(text);
                    });
            };
    }

private:
    QString m_stop_at;
};

} // namespace kvs::test
