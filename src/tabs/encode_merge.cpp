#include "tabs/encode_merge.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/resources.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/platform.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>

namespace kvs {

namespace {

const QString SECTION = QStringLiteral("encode_merge");

struct _NumberField
{
    const char* key;
    const char* caption;
    int fallback;
    const char* tooltip;
};

const std::array<_NumberField, 7> _NUMBER_FIELDS{{
    {"width", "Width", 1536, "Width of the output video in pixels."},
    {"height", "Height", 1536, "Height of the output video in pixels."},
    {"fps", "FPS", 24, "Frames per second of the output video."},
    {"cross_x", "CrossX", 10, "Number of frames used to crossfade between clips. Use 0 for a sharp transition."},
    {"truncate", "Truncate", 0, "Number of frames removed from the start of each source clip before encoding."},
    {"cam_motion", "%Wiggle", 0, "Wiggle strength as a percent of the frame size."},
    {"s_wiggle", "S.Wiggle", 0, "Wiggle duration in seconds before the motion changes."},
}};

JobTabTexts _job_texts()
{
    JobTabTexts texts;
    texts.idle_text = QStringLiteral("Process");
    texts.stop_line = QStringLiteral("Stop requested. Cancelling current ffmpeg step and cleaning generated files...");
    texts.stop_line_before_flag = true;
    texts.workflow_name = QStringLiteral("run_pipeline");
    texts.start_log = QStringLiteral("Encode Merge started.");
    texts.finished_status = QStringLiteral("Complete: {result}");
    texts.log_finished = true;
    return texts;
}

// Shows `stored` when it is one of the items, else `fallback`.
void _select(QComboBox* list, const QString& stored, const QString& fallback)
{
    const int index = list->findText(stored);
    list->setCurrentIndex(index >= 0 ? index : list->findText(fallback));
}

// Clears a flag however the block it guards ends.
class _FlagScope
{
public:
    explicit _FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~_FlagScope() { m_flag = false; }
    _FlagScope(const _FlagScope&) = delete;
    _FlagScope& operator=(const _FlagScope&) = delete;

private:
    bool& m_flag;
};

QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString _int(std::int64_t value)
{
    return numbers::integer(value);
}

// One level of av_get_token: every character that ends a token or starts an escape or a
// quote gets a backslash, so the level hands the text on unchanged.
QString _backslash_escaped(const QString& text, const QString& specials)
{
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (specials.contains(c)) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out;
}

// Inside single quotes the graph parser takes everything literally but the closing quote:
// close, add an escaped quote, reopen.
QString _graph_quoted_body(const QString& text)
{
    QString out = text;
    return out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
}

QString _safe_name(const QString& title)
{
    QString name;
    const QString trimmed = title.trimmed();
    for (const QChar c : trimmed) {
        if (c.isSpace()) {
            name += QLatin1Char('_');
        } else if (!QStringLiteral("\\/:*?\"<>|").contains(c)) {
            name += c;
        }
    }
    return name.isEmpty() ? QStringLiteral("merged") : name;
}

QStringList _x264_tail(const QString& output)
{
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("medium"),
            QStringLiteral("-crf"), QStringLiteral("18"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-an"), _native(output)};
}

QStringList _brands_of(const QString& mode)
{
    if (mode == QLatin1String("Both")) {
        return {QStringLiteral("Dorvane"), QStringLiteral("Unbranded")};
    }
    return {mode};
}

QString _suffix_of(const QString& mode, const QString& brand)
{
    if (mode != QLatin1String("Both")) {
        return QString();
    }
    return brand == QLatin1String("Dorvane") ? QStringLiteral("_Dor") : QStringLiteral("_unb");
}

} // namespace

QString escaped_filter_value(const QString& value)
{
    return _graph_quoted_body(_backslash_escaped(value, QStringLiteral("\\':")));
}

QString escaped_title_text(const QString& title)
{
    // drawtext expands %{...} and drops a backslash before any character.
    return escaped_filter_value(_backslash_escaped(title, QStringLiteral("\\%")));
}

QString first_clip_graph(int width, int height, QSize logo_size, const QString& title,
                         const QString& font_path)
{
    const std::int64_t logo_w = numbers::truncate(std::min(width, height) * 0.75);
    const std::int64_t logo_h = numbers::truncate(double(logo_w) * logo_size.height() / logo_size.width());
    const std::int64_t logo_x = numbers::truncate((double(width) - double(logo_w)) / 2.0);
    const std::int64_t logo_y = numbers::truncate(height * 0.6 - double(logo_h) / 2.0);
    const std::int64_t title_y = numbers::truncate(height * 0.2);
    const std::int64_t font_size = std::max<std::int64_t>(30, numbers::truncate(width / 25.0));

    return QStringLiteral("[1:v]scale=%1:%2[logo];[0:v][logo]overlay=%3:%4:format=auto[v1];"
                          "[v1]drawtext=fontfile='%5':text='%6':fontcolor=#E8E0E0:fontsize=%7:"
                          "x=(w-text_w)/2:y=%8:shadowcolor=black:shadowx=3:shadowy=3[outv]")
        .arg(_int(logo_w), _int(logo_h), _int(logo_x), _int(logo_y), escaped_filter_value(font_path),
             escaped_title_text(title), _int(font_size), _int(title_y));
}

EncodeMergeTab::EncodeMergeTab(SettingsStore& settings_store, QWidget* parent)
    : JobTab(_job_texts(), parent)
    , settings(settings_store)
{
    const SettingsSection section = settings.section(SECTION);

    source = new PathPicker(QStringLiteral("Source folder:"), QStringLiteral("folder"), this);
    audio = new PathPicker(QStringLiteral("Audio file:"), QStringLiteral("file"), this);
    for (const _NumberField& number : _NUMBER_FIELDS) {
        fields.append({QString::fromLatin1(number.key), new QLineEdit(this)});
    }
    wiggle_mode = new QComboBox(this);
    wiggle_mode->addItems({QStringLiteral("Flow"), QStringLiteral("Scatter")});
    wiggle_preset = new QComboBox(this);
    wiggle_preset->addItem(QStringLiteral("Custom"));
    for (const WigglePreset& preset : WIGGLE_PRESETS) {
        wiggle_preset->addItem(QString::fromLatin1(preset.name));
    }
    brand = new QComboBox(this);
    brand->addItems({QStringLiteral("None"), QStringLiteral("Dorvane"), QStringLiteral("Unbranded"), QStringLiteral("Both")});
    brand_intro_mode = new QComboBox(this);
    brand_intro_mode->addItems({QStringLiteral("Overlay on first"), QStringLiteral("Duplicate first")});
    title = new QLineEdit(this);

    auto* root = new QVBoxLayout(this);
    root->setSpacing(UI_SPACING);
    root->addWidget(source);
    root->addWidget(audio);

    auto* row = new QHBoxLayout();
    row->setSpacing(UI_SPACING);
    auto* encode_panel = new QWidget(this);
    auto* encode_grid = new QGridLayout(encode_panel);
    encode_grid->setContentsMargins(0, 0, 0, 0);
    encode_grid->setHorizontalSpacing(UI_SPACING);
    encode_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    for (int column = 0; column < 5; ++column) {
        encode_grid->addWidget(new QLabel(QString::fromLatin1(_NUMBER_FIELDS[column].caption), encode_panel), 0, column);
        encode_grid->addWidget(fields.at(column).second, 1, column);
    }
    auto* wiggle_panel = new QFrame(this);
    wiggle_panel->setObjectName(QStringLiteral("WigglePanel"));
    auto* wiggle_grid = new QGridLayout(wiggle_panel);
    wiggle_grid->setContentsMargins(9, 7, 9, 7);
    wiggle_grid->setHorizontalSpacing(UI_SPACING);
    wiggle_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    for (int column = 0; column < 2; ++column) {
        QLineEdit* edit = fields.at(5 + column).second;
        edit->setMaximumWidth(74);
        wiggle_grid->addWidget(new QLabel(QString::fromLatin1(_NUMBER_FIELDS[5 + column].caption), wiggle_panel), 0, column);
        wiggle_grid->addWidget(edit, 1, column);
    }
    wiggle_mode->setMaximumWidth(105);
    wiggle_grid->addWidget(new QLabel(QStringLiteral("Mode"), wiggle_panel), 0, 2);
    wiggle_grid->addWidget(wiggle_mode, 1, 2);
    wiggle_grid->addWidget(new QLabel(QStringLiteral("Preset"), wiggle_panel), 0, 3);
    wiggle_grid->addWidget(wiggle_preset, 1, 3);
    row->addWidget(encode_panel, 3);
    row->addWidget(wiggle_panel, 2);
    root->addLayout(row);

    auto* brand_grid = new QGridLayout();
    brand_grid->setHorizontalSpacing(UI_SPACING);
    brand_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    brand_grid->addWidget(new QLabel(QStringLiteral("Brand"), this), 0, 0);
    brand_grid->addWidget(new QLabel(QStringLiteral("Intro"), this), 0, 1);
    brand_grid->addWidget(new QLabel(QStringLiteral("Title"), this), 0, 2);
    brand_grid->addWidget(brand, 1, 0);
    brand_grid->addWidget(brand_intro_mode, 1, 1);
    brand_grid->addWidget(title, 1, 2);
    brand_grid->setColumnStretch(0, 1);
    brand_grid->setColumnStretch(1, 1);
    brand_grid->setColumnStretch(2, 5);
    root->addLayout(brand_grid);

    root->addWidget(process_button);
    root->addWidget(progress_bar);
    root->addWidget(status_label);
    root->addWidget(log_panel, 1);

    // Filled before anything is connected, so building the page saves nothing.
    source->setText(section.text(QStringLiteral("source_folder")));
    audio->setText(section.text(QStringLiteral("audio_path")));
    for (int i = 0; i < int(_NUMBER_FIELDS.size()); ++i) {
        const _NumberField& number = _NUMBER_FIELDS[i];
        fields.at(i).second->setText(_int(section.integer(QString::fromLatin1(number.key), number.fallback)));
    }
    _select(wiggle_mode, section.text(QStringLiteral("wiggle_mode")), QStringLiteral("Flow"));
    _select(wiggle_preset, section.text(QStringLiteral("wiggle_preset")), QStringLiteral("Custom"));
    _select(brand, section.text(QStringLiteral("brand")), QStringLiteral("None"));
    _select(brand_intro_mode, section.text(QStringLiteral("brand_intro_mode")), QStringLiteral("Overlay on first"));
    title->setText(section.text(QStringLiteral("title")));

    const auto save = [this] { save_state(); };
    connect(source->edit, &QLineEdit::textChanged, this, save);
    connect(audio->edit, &QLineEdit::textChanged, this, save);
    connect(title, &QLineEdit::textChanged, this, save);
    for (const auto& [key, edit] : fields) {
        connect(edit, &QLineEdit::textChanged, this, save);
        if (key == QLatin1String("cam_motion") || key == QLatin1String("s_wiggle")) {
            connect(edit, &QLineEdit::textChanged, this, [this] { mark_wiggle_custom(); });
        }
    }
    connect(wiggle_mode, &QComboBox::currentTextChanged, this, save);
    connect(wiggle_mode, &QComboBox::currentTextChanged, this, [this] { mark_wiggle_custom(); });
    connect(wiggle_preset, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { apply_wiggle_preset(name); });
    connect(brand, &QComboBox::currentTextChanged, this, save);
    connect(brand_intro_mode, &QComboBox::currentTextChanged, this, save);

    source->setToolTip(QStringLiteral("Folder containing the mp4 clips to encode and merge."));
    audio->setToolTip(QStringLiteral("Optional audio file to loop and fade into the final merged video."));
    for (int i = 0; i < int(_NUMBER_FIELDS.size()); ++i) {
        fields.at(i).second->setToolTip(QString::fromLatin1(_NUMBER_FIELDS[i].tooltip));
    }
    wiggle_mode->setToolTip(
        QStringLiteral("Flow keeps motion continuous; Scatter starts each wiggle segment from a new position."));
    wiggle_preset->setToolTip(QStringLiteral(
        "Preset values for wiggle strength, duration, and mode. Manual edits switch this back to Custom."));
    brand->setToolTip(QStringLiteral("Branding mode for the merged output. None skips first-clip branding; "
                                     "Unbranded uses the unbranded overlay."));
    brand_intro_mode->setToolTip(QStringLiteral("Overlay on first brands the first clip itself. Duplicate first "
                                                "creates a branded duplicate and places it before the original "
                                                "first clip."));
    title->setToolTip(QStringLiteral("Title text placed on the branded intro clip."));
    process_button->setToolTip(
        QStringLiteral("Start Encode Merge, or stop the current merge and clean generated temporary files."));
}

EncodeMergeTab::~EncodeMergeTab() = default;

QLineEdit* EncodeMergeTab::field(const QString& key) const
{
    for (const auto& [name, edit] : fields) {
        if (name == key) {
            return edit;
        }
    }
    return nullptr;
}

void EncodeMergeTab::save_state()
{
    SettingsSection values = settings.section(SECTION);
    values.set_text(QStringLiteral("source_folder"), source->text());
    values.set_text(QStringLiteral("audio_path"), audio->text());
    values.set_text(QStringLiteral("title"), title->text());
    values.set_text(QStringLiteral("wiggle_mode"), wiggle_mode->currentText());
    values.set_text(QStringLiteral("wiggle_preset"), wiggle_preset->currentText());
    values.set_text(QStringLiteral("brand"), brand->currentText());
    values.set_text(QStringLiteral("brand_intro_mode"), brand_intro_mode->currentText());
    for (const auto& [key, edit] : fields) {
        // A text that is not a whole number keeps the last good value.
        if (const std::optional<std::int64_t> parsed = numbers::parse_int(edit->text())) {
            values.set_integer(key, *parsed);
        } else if (!values.contains(key)) {
            values.set_integer(key, 0);
        }
    }
    if (wiggle_preset->currentText() == QLatin1String("Custom")) {
        SettingsSection custom;
        custom.set_integer(QStringLiteral("cam_motion"), numbers::parse_int(field(QStringLiteral("cam_motion"))->text()).value_or(0));
        custom.set_integer(QStringLiteral("s_wiggle"), numbers::parse_int(field(QStringLiteral("s_wiggle"))->text()).value_or(0));
        custom.set_text(QStringLiteral("wiggle_mode"), wiggle_mode->currentText());
        values.set_child(QStringLiteral("custom_wiggle"), custom);
    }
    settings.write_section(SECTION, values, true);
}

void EncodeMergeTab::apply_wiggle_preset(const QString& name)
{
    QLineEdit* const cam_motion = field(QStringLiteral("cam_motion"));
    QLineEdit* const s_wiggle = field(QStringLiteral("s_wiggle"));
    if (name == QLatin1String("Custom")) {
        if (_marking_wiggle_custom) {
            save_state();
            return;
        }
        // Read once: every field set below saves, and would overwrite what is still to come.
        const SettingsSection custom = settings.section(SECTION).child(QStringLiteral("custom_wiggle"));
        const std::int64_t cam = custom.integer(QStringLiteral("cam_motion"), 0);
        const std::int64_t wiggle = custom.integer(QStringLiteral("s_wiggle"), 0);
        const QString mode = custom.text(QStringLiteral("wiggle_mode"), QStringLiteral("Flow"));
        {
            const _FlagScope applying(_applying_wiggle_preset);
            cam_motion->setText(_int(cam));
            s_wiggle->setText(_int(wiggle));
            wiggle_mode->setCurrentText(mode);
        }
        save_state();
        return;
    }
    for (const WigglePreset& preset : WIGGLE_PRESETS) {
        if (name == QLatin1String(preset.name)) {
            {
                const _FlagScope applying(_applying_wiggle_preset);
                cam_motion->setText(_int(preset.cam_motion));
                s_wiggle->setText(_int(preset.s_wiggle));
                wiggle_mode->setCurrentText(QString::fromLatin1(preset.wiggle_mode));
            }
            save_state();
            return;
        }
    }
}

void EncodeMergeTab::mark_wiggle_custom()
{
    if (_applying_wiggle_preset || wiggle_preset->currentText() == QLatin1String("Custom")) {
        return;
    }
    {
        const _FlagScope marking(_marking_wiggle_custom);
        wiggle_preset->setCurrentText(QStringLiteral("Custom"));
    }
    save_state();
}

JobFn EncodeMergeTab::make_job_fn()
{
    // A copy taken now, on the GUI thread: the worker never touches the store.
    const SettingsSection section = settings.section(SECTION);
    return [section](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        return run_pipeline(section, cancel, log, progress);
    };
}

// What one run needs across its steps, and what it has written so far (for Stop).
struct EncodeMergeTab::RunState
{
    RunState(const CancelFlag& cancel_flag, LogFn log_fn) : cancel(cancel_flag), log(std::move(log_fn)) {}

    const CancelFlag& cancel;
    LogFn log;
    int width = 0;
    int height = 0;
    int fps = 0;
    int cross_x = 0;
    QString title;
    QString encoded_dir;
    QStringList written;

    void note_written(const QString& path)
    {
        if (!written.contains(path)) {
            written.append(path);
        }
    }

    RunOptions options(int timeout) const
    {
        RunOptions o;
        o.log = log;
        o.cancel = &cancel;
        o.timeout_seconds = timeout;
        return o;
    }

    // Only what this run wrote or was writing; the folder only once it is empty.
    void clean_up() const
    {
        for (const QString& path : written) {
            QFile::remove(path);
        }
        if (!encoded_dir.isEmpty()) {
            QDir().rmdir(encoded_dir);
        }
    }
};

QString EncodeMergeTab::run_pipeline(const SettingsSection& section, const CancelFlag& cancel,
                                     const LogFn& log_fn, const ProgressFn& progress_fn)
{
    const LogFn log = [&log_fn](const QString& text) {
        if (log_fn) {
            log_fn(text);
        }
    };
    const ProgressFn progress = [&progress_fn](int percent, const QString& text) {
        if (progress_fn) {
            progress_fn(percent, text);
        }
    };

    const QString source_folder = section.text(QStringLiteral("source_folder"));
    if (source_folder.isEmpty() || !QFileInfo(source_folder).isDir()) {
        throw WorkflowError(QStringLiteral("Select a valid source folder."));
    }
    const QString title = section.text(QStringLiteral("title")).trimmed();
    // Characters, not UTF-16 units.
    if (title.toUcs4().size() < 3) {
        throw WorkflowError(QStringLiteral("Title must be at least 3 characters."));
    }

    RunState run(cancel, log);
    run.title = title;
    run.width = int(section.integer(QStringLiteral("width"), 1536));
    run.height = int(section.integer(QStringLiteral("height"), 1536));
    run.fps = int(section.integer(QStringLiteral("fps"), 24));
    run.cross_x = std::max(0, int(section.integer(QStringLiteral("cross_x"), 10)));
    const int truncate = std::max(0, int(section.integer(QStringLiteral("truncate"), 0)));
    const QString brand_mode = section.text(QStringLiteral("brand"), QStringLiteral("None"));
    const QString intro_mode = section.text(QStringLiteral("brand_intro_mode"), QStringLiteral("Overlay on first"));
    const QString audio_path = section.text(QStringLiteral("audio_path")).trimmed();

    const QDir source(source_folder);
    QFileInfoList found = source.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const QFileInfo& info) {
                                   return !info.fileName().toLower().endsWith(QLatin1String(".mp4"));
                               }),
                found.end());
    std::sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QString la = a.fileName().toLower();
        const QString lb = b.fileName().toLower();
        return la != lb ? la < lb : a.fileName() < b.fileName();
    });
    if (found.isEmpty()) {
        throw WorkflowError(QStringLiteral("No mp4 files found in source folder."));
    }
    const int count = int(found.size());

    log(QStringLiteral("Source: %1").arg(_native(source_folder)));
    log(QStringLiteral("Found %1 mp4 file(s).").arg(_int(count)));

    const QString folder_name = QStringLiteral("%1_%2_%3_%4")
                                    .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
                                         _int(run.width), _int(run.height), _int(run.fps));
    const QString encoded_dir = source.filePath(folder_name);

    try {
        if (!QFileInfo(encoded_dir).isDir() && !QDir().mkpath(encoded_dir)) {
            throw Error(QStringLiteral("Could not create folder %1").arg(_native(encoded_dir)));
        }
        run.encoded_dir = encoded_dir;

        QStringList filters;
        if (truncate > 0) {
            filters << QStringLiteral("trim=start_frame=%1").arg(_int(truncate)) << QStringLiteral("setpts=PTS-STARTPTS");
        }
        filters << QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase").arg(_int(run.width), _int(run.height))
                << QStringLiteral("crop=%1:%2").arg(_int(run.width), _int(run.height))
                << QStringLiteral("fps=%1").arg(_int(run.fps));
        const QString chain = filters.join(QLatin1Char(','));

        QStringList encoded;
        for (int index = 1; index <= count; ++index) {
            const QFileInfo& clip = found.at(index - 1);
            const QString output = QDir(encoded_dir).filePath(clip.fileName());
            log(QStringLiteral("Encoding %1").arg(clip.fileName()));
            QStringList args = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), _native(clip.filePath()),
                                            QStringLiteral("-vf"), chain});
            args << _x264_tail(output);
            run.note_written(output);
            run_process(args, run.options(1800));
            encoded << output;
            const auto percent = numbers::truncate(double(index) / double(count) * 50.0);
            progress(int(percent), QStringLiteral("Encoded %1/%2").arg(_int(index), _int(count)));
        }

        QStringList finished;
        for (const QString& brand : _brands_of(brand_mode)) {
            const QString name = _safe_name(title) + _suffix_of(brand_mode, brand) + QStringLiteral(".mp4");
            const QString final_path = source.filePath(name);

            const std::optional<QString> branded = _prepare_first_clip(run, brand, encoded.first());
            QStringList merge_list;
            if (branded && intro_mode == QLatin1String("Duplicate first")) {
                merge_list << *branded << encoded;
            } else if (branded) {
                merge_list << *branded << encoded.mid(1);
            } else {
                merge_list = encoded;
            }

            _merge_files(run, merge_list, final_path, brand);

            if (!audio_path.isEmpty() && QFileInfo::exists(audio_path)) {
                const QString silent = final_path.chopped(4) + QStringLiteral(".noaudio.mp4");
                run.note_written(silent);
                if (QFileInfo::exists(silent) && !QFile::remove(silent)) {
                    throw Error(QStringLiteral("Could not replace %1").arg(_native(silent)));
                }
                if (!QFile::rename(final_path, silent)) {
                    throw Error(QStringLiteral("Could not rename %1 to %2").arg(_native(final_path), _native(silent)));
                }
                _add_audio(run, silent, audio_path, final_path);
                QFile::remove(silent);
            }

            finished << _native(final_path);
            progress(100, QStringLiteral("Merged %1").arg(brand));
        }

        // Stopped after the last tool run: what was made is removed like any stopped run's.
        if (cancel.load()) {
            throw CancelledError();
        }
        return finished.join(QStringLiteral(", "));
    } catch (...) {
        if (cancel.load()) {
            run.clean_up();
        }
        throw;
    }
}

std::optional<QString> EncodeMergeTab::_prepare_first_clip(RunState& run, const QString& brand,
                                                           const QString& first_clip)
{
    if (brand == QLatin1String("None")) {
        run.log(QStringLiteral("Brand None selected: merging encoded clips as-is."));
        return std::nullopt;
    }
    const QString logo_name = brand == QLatin1String("Unbranded") ? QStringLiteral("Unbranded.png")
                                                                  : QStringLiteral("Dorvane_overlogo.png");
    const QString logo = QDir(ResourceLocator().overlays_dir()).filePath(logo_name);
    if (!QFileInfo::exists(logo)) {
        run.log(QStringLiteral("WARN: overlay not found for %1: %2. Merging without intro overlay.")
                    .arg(brand, _native(logo)));
        return std::nullopt;
    }

    const QString output =
        QDir(run.encoded_dir).filePath(QStringLiteral("_logo_title_%1_%2").arg(brand, QFileInfo(first_clip).fileName()));

    // The size alone: the header is enough, the picture is never decoded.
    QImageReader reader(logo);
    const QSize logo_size = reader.size();
    if (logo_size.isEmpty()) {
        throw Error(reader.errorString());
    }

    const QString graph = first_clip_graph(run.width, run.height, logo_size, run.title, platform::title_font_path());
    run.log(QStringLiteral("Adding %1 overlay/title to first clip").arg(brand));
    QStringList args = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), _native(first_clip), QStringLiteral("-i"),
                                    _native(logo), QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                                    QStringLiteral("[outv]")});
    args << _x264_tail(output);
    run.note_written(output);
    run_process(args, run.options(1800));
    return output;
}

void EncodeMergeTab::_merge_files(RunState& run, const QStringList& clips, const QString& output,
                                  const QString& brand)
{
    if (clips.size() == 1) {
        QStringList args = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), _native(clips.first()),
                                        QStringLiteral("-vf"), QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2")});
        args << _x264_tail(output);
        run.note_written(output);
        run_process(args, run.options(3600));
        return;
    }

    const double fade = std::max(double(run.cross_x) / double(std::max(1, run.fps)), 0.05);
    QList<double> durations;
    for (const QString& clip : clips) {
        durations << get_video_info(clip).duration;
    }

    QStringList args = ffmpeg_args({QStringLiteral("-y")});
    for (const QString& clip : clips) {
        args << QStringLiteral("-i") << _native(clip);
    }
    QStringList lines;
    QString current = QStringLiteral("[0:v]");
    double elapsed = durations.first();
    for (int i = 1; i < clips.size(); ++i) {
        const double offset = std::max(elapsed - fade, 0.0);
        const QString label = QStringLiteral("[x%1]").arg(_int(i));
        lines << QStringLiteral("%1[%2:v]xfade=transition=fade:duration=%3:offset=%4%5")
                     .arg(current, _int(i), numbers::fixed(fade, 6), numbers::fixed(offset, 6), label);
        current = label;
        elapsed = offset + durations.at(i);
    }
    args << QStringLiteral("-filter_complex") << lines.join(QLatin1Char(';')) << QStringLiteral("-map") << current;
    args << _x264_tail(output);
    run.log(QStringLiteral("Merging %1 encoded files (%2)").arg(_int(clips.size()), brand));
    run.note_written(output);
    run_process(args, run.options(3600));
}

void EncodeMergeTab::_add_audio(RunState& run, const QString& silent, const QString& audio_file,
                                const QString& output)
{
    const double d = get_video_info(silent).duration;
    const QString graph =
        QStringLiteral("[1:a]aloop=loop=-1:size=2e+09,atrim=0:%1,volume=0.8,afade=t=in:st=0:d=5,"
                       "afade=t=out:st=%2:d=5[audio]")
            .arg(numbers::fixed(d, 6), numbers::fixed(std::max(0.0, d - 5.0), 6));
    run.log(QStringLiteral("Adding audio"));
    const QStringList args = ffmpeg_args(
        {QStringLiteral("-y"), QStringLiteral("-i"), _native(silent), QStringLiteral("-i"), _native(audio_file),
         QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"),
         QStringLiteral("[audio]"), QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"),
         QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-shortest"),
         _native(output)});
    run.note_written(output);
    run_process(args, run.options(1800));
}

} // namespace kvs
