#pragma once

// A job page's texts as lines a test compares with the written ones.

#include "ui/job_tab.h"

#include <QStringList>

namespace kvs::test {

inline QStringList job_text_lines(const JobTabTexts& texts)
{
    return {
        QStringLiteral("idle: ") + texts.idle_text,
        QStringLiteral("stop: ") + texts.stop_line
            + (texts.stop_line_before_flag ? QStringLiteral(" (before the flag)")
                                           : QStringLiteral(" (after the flag)")),
        QStringLiteral("thread: KVS-") + texts.workflow_name,
        QStringLiteral("start: ") + texts.start_log,
        QStringLiteral("finished: ") + texts.finished_status
            + (texts.log_finished ? QStringLiteral(" (logged)") : QString()),
    };
}

} // namespace kvs::test
