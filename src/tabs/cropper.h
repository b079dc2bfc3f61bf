#pragma once

// The Cropper page: a folder of pictures stepped through on a crop canvas, and the crop
// rectangle (one for every picture, kept in the settings) cut out of the current one.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kvs {

class CropCanvas;
class PathPicker;
class SettingsSection;
class SettingsStore;

class CropperTab : public QWidget
{
    Q_OBJECT
public:
    explicit CropperTab(SettingsStore& settings, QWidget* parent = nullptr);

    void load_folder();
    void load_current();
    // To the position `number`, or by the step `number`; limited to the list, no wrap-around.
    void go(int number, bool is_position);
    void on_crop_changed(int left, int top, int width, int height);
    void save_state();
    // Runs on the GUI thread; an error leaves the status line as it was and nothing written.
    void crop_current();

    // What to do when the output file exists in the mode "Ask".
    enum class ExistingOutput
    {
        OVERWRITE,
        EXTRA_COPY,
        CANCEL
    };
    // Asks about the existing output `file` (a file name). The default shows the box below and
    // waits for the user; a test answers in its place.
    std::function<ExistingOutput(const QString& file)> ask_existing;
    // The question as the user sees it: Overwrite, Extra copy and Cancel, Cancel the default.
    static std::unique_ptr<QMessageBox> make_existing_question(QWidget* parent, const QString& file);
    // The answer a shown box got.
    static ExistingOutput existing_answer(const QMessageBox& box);

    const QStringList& images() const { return m_images; }
    int index() const { return m_index; }

private:
    void _name_widgets();
    void _build_layout();
    void _fill(const SettingsSection& section);
    void _connect_signals();
    void _set_tooltips();

    SettingsStore& m_settings;
    QStringList m_images;
    int m_index = 0;

    PathPicker* const m_folder_picker;
    QLineEdit* const m_suffix_edit;
    QCheckBox* const m_keep_proportions_check;
    QComboBox* const m_overwrite_mode_list;
    QLabel* const m_status_label;
    CropCanvas* const m_canvas;
    QPushButton* const m_first_button;
    QPushButton* const m_previous_button;
    QPushButton* const m_next_button;
    QPushButton* const m_last_button;
    QPushButton* const m_reset_crop_button;
    QPushButton* const m_crop_button;
};

} // namespace kvs
