#pragma once

// Duplicate Speed Up: numbers a clip series, adds cropped copies of its first and last clip,
// duplicate passes at rising speeds and slowed final clips; Revert takes it all back.

#include "tabs/duplicate_speed_up_options.h"
#include "ui/job_tab.h"

#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QString>

namespace kvs {

class PathPicker;
class SettingsStore;

// The Duplicate/Stop button, progress, status and log come from JobTab.
class DuplicateSpeedUpTab : public JobTab
{
    Q_OBJECT
public:
    explicit DuplicateSpeedUpTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~DuplicateSpeedUpTab() override;

    void save_state() override;
    // The page's fields.
    duplicate_speed_up::Options options() const;
    // Runs on the GUI thread; an error of its file operations leaves it (to the crash capture).
    void on_revert();

protected:
    JobFn make_job_fn() override;

private:
    SettingsStore& m_settings;
    PathPicker* m_folder_picker = nullptr;
    QList<QLineEdit*> m_fields; // one per field row: duplicates, speed_up, final, final_speed, the margins
    QPushButton* m_revert_button = nullptr;
};

} // namespace kvs
