/*
 * Builds the shared controls of the pages: buttons with icons, size-limited picture loading, a
 * path field with Browse and drop, and a plain-text log. Button creation guesses an icon name from
 * the text when none is given, then looks the picture up on disk. The picture loaders build on one
 * another, so the size check in the lowest one covers them all. In the path field, both Browse and
 * an accepted drop end by setting the line edit, and reading the text strips spaces and quotes at
 * that point. Drops reach the field through an event filter that asks the same test while dragging
 * and on release.
 */
#include "ui/widgets.h"

#include "core/logging_setup.h"
#include "core/numbers.h"
#include "core/picture_limits.h"
#include "core/resources.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QUrl>

#include <spdlog/spdlog.h>

#include <array>
#include <optional>

namespace kvs {

namespace {

// One rule of the icon guess: any containment (lower-cased text) or any exact text matches.
struct IconRule
{
    // Unused slots are nullptr and are skipped. `contains` is compared with the lower-cased text,
    // `equals` with the text as given.
    std::array<const char*, 2> contains;
    std::array<const char*, 2> equals;
    const char* icon;
};

// Tried in order; the first match wins ("Reset crop" is a revert, not a crop).
constexpr std::array<IconRule, 12> BUTTON_ICON_RULES = {{
    {{"browse", nullptr}, {nullptr, nullptr}, "browse"},
    {{"load", nullptr}, {nullptr, nullptr}, "play"},
    {{"process", "duplicate"}, {nullptr, nullptr}, "play"},
    {{"stop", nullptr}, {nullptr, nullptr}, "stop"},
    {{"revert", "reset"}, {nullptr, nullptr}, "revert"},
    {{"trim", nullptr}, {nullptr, nullptr}, "trim"},
    {{"export", nullptr}, {nullptr, nullptr}, "export"},
    {{"crop", nullptr}, {nullptr, nullptr}, "crop"},
    {{"show original", nullptr}, {nullptr, nullptr}, "image_effect"},
    {{"previous", nullptr}, {"<", "<<"}, "previous"},
    {{"next", nullptr}, {">", ">>"}, "next"},
    {{"test", "effect"}, {nullptr, nullptr}, "image_effect"},
}};

// Rule order decides when several words match: "Trim and export" gets the trim icon because that
// rule stands before the export one. Text that matches no rule yields nullopt.
std::optional<QString> _guess_icon(const QString& text)
{
    const QString lower = text.toLower();
    for (const IconRule& rule : BUTTON_ICON_RULES) {
        for (const char* part : rule.contains) {
            if (part && lower.contains(QLatin1String(part))) {
                return QString::fromLatin1(rule.icon);
            }
        }
        for (const char* whole : rule.equals) {
            if (whole && text == QLatin1String(whole)) {
                return QString::fromLatin1(rule.icon);
            }
        }
    }
    return std::nullopt;
}

// Looked up at every call: a picture added or removed while running counts from then on.
std::optional<QString> _resolve_icon(const QString& name)
{
    // An empty name means no icon; without this check the lookup would go on with a bare ".png".
    if (name.isEmpty()) {
        return std::nullopt;
    }
    const QString path = ResourceLocator().icon_25px(name + QStringLiteral(".png"));
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

QPushButton* make_button(const QString& text, const QString& icon, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // An icon passed by the caller wins over the guess. When neither gives a name, the empty
    // string makes apply_button_icon leave the button as it is.
    apply_button_icon(button, icon.isEmpty() ? _guess_icon(text).value_or(QString()) : icon);
    return button;
}

void apply_button_icon(QPushButton* button, const QString& icon)
{
    const std::optional<QString> path = _resolve_icon(icon);
    // A missing picture changes nothing: the text gets no padding, and an icon set earlier stays.
    if (!path) {
        return;
    }
    button->setIcon(QIcon(*path));
    button->setIconSize(QSize(BUTTON_ICON_SIZE, BUTTON_ICON_SIZE));
    const QString padding = QString::fromLatin1(ICON_TEXT_PADDING);
    // The padding is the gap between icon and text. It is added only once, so changing the icon of
    // the same button later does not push its text further right.
    if (!button->text().startsWith(padding)) {
        button->setText(padding + button->text());
    }
}

QImage read_limited_picture(const QString& path)
{
    allow_large_pictures();
    QImageReader reader(path);
    const QSize size = reader.size();
    // The size comes from the header, before decoding. Some formats do not report one; the size is
    // then invalid and the read is attempted anyway.
    if (size.isValid() && picture_size_problem(size.width(), size.height())) {
        return QImage();
    }
    return reader.read();
}

QImage load_picture_fit(const QString& path, int width, int height)
{
    QImage image = read_limited_picture(path);
    if (image.isNull()) {
        return image;
    }
    // The result fits inside the box and may be smaller on one side: 1000 x 500 into 200 x 200
    // gives 200 x 100. Smaller pictures are enlarged.
    return image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap load_pixmap_fit(const QString& path, int width, int height)
{
    // Scaling is done on a QImage and only the result becomes a QPixmap, which belongs on the GUI
    // thread.
    const QImage image = load_picture_fit(path, width, height);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

PathPicker::PathPicker(const QString& caption, const QString& picker_mode, QWidget* parent)
    : QWidget(parent)
    , m_mode(picker_mode)
    , m_label(new QLabel(caption, this))
    , m_edit(new QLineEdit(this))
    , m_button(make_button(QStringLiteral("Browse..."), QStringLiteral("browse"), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(UI_SPACING);
    row->addWidget(m_label);
    row->addWidget(m_edit, 1);
    row->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [this] { browse(); });
    // The field takes a dropped file or folder as Browse would give it; its own text drop is
    // replaced, so a path never lands in the middle of another.
    m_edit->setAcceptDrops(true);
    // The filter sees the line edit's drag events before the line edit does, which is what lets
    // eventFilter replace its own drop handling.
    m_edit->installEventFilter(this);
}

std::optional<QString> PathPicker::droppable(const QMimeData* mime) const
{
    if (!mime || !mime->hasUrls() || !m_edit->isEnabled()) {
        return std::nullopt;
    }
    const QList<QUrl> urls = mime->urls();
    // Only the first item decides; what follows it in the drop is not examined.
    if (urls.isEmpty() || !urls.first().isLocalFile()) {
        return std::nullopt;
    }
    const QString path = urls.first().toLocalFile();
    const QFileInfo info(path);
    // Any mode other than "folder" is treated as file mode, here and in browse().
    if (m_mode == QLatin1String("folder")) {
        return info.isDir() ? std::optional<QString>(path) : std::nullopt;
    }
    if (!info.isFile()) {
        return std::nullopt;
    }
    // suffix() is the part after the last dot, so "CLIP.MP4" is tested as "mp4" and "a.tar.gz" as
    // "gz".
    if (!m_drop_suffixes.isEmpty() && !m_drop_suffixes.contains(info.suffix().toLower())) {
        return std::nullopt;
    }
    return path;
}

bool PathPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_edit) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (droppable(drag->mimeData())) {
            drag->acceptProposedAction();
        } else {
            drag->ignore();
        }
        // True stops the event here, for refused drags too; otherwise the line edit would apply
        // its own text handling to it.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Tested again on release, because the field may have been disabled or the mode changed
        // during the drag.
        const std::optional<QString> path = droppable(drop->mimeData());
        if (!path) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        m_edit->setText(*path);
        const qsizetype count = drop->mimeData()->urls().size();
        if (count > 1) {
            const QString note = QStringLiteral("Dropped %1 items; took the first, %2 left.")
                                     .arg(numbers::integer(count), numbers::integer(count - 1));
            // The note goes to whoever listens to the signal, and to the application log only when
            // nobody does. Three dropped items are reported as one taken and two left.
            if (isSignalConnected(QMetaMethod::fromSignal(&PathPicker::drop_note))) {
                Q_EMIT drop_note(note);
            } else if (const auto logger = spdlog::get(LOGGER_NAME)) {
                logger->info("{}", log_text(note));
            }
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

QString PathPicker::text() const
{
    // Spaces go first, then every quote at either end, so a path pasted as "C:\my clips" with its
    // quotes comes out bare. Quotes in the middle stay, and a text of nothing but quotes becomes
    // empty. The field itself keeps what was typed.
    QString value = m_edit->text().trimmed();
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && value.at(start) == QLatin1Char('"')) {
        ++start;
    }
    while (end > start && value.at(end - 1) == QLatin1Char('"')) {
        --end;
    }
    return value.mid(start, end - start);
}

void PathPicker::setText(const QString& text)
{
    m_edit->setText(text);
}

void PathPicker::setToolTip(const QString& text)
{
    QWidget::setToolTip(text);
    m_label->setToolTip(text);
    m_edit->setToolTip(text);
    m_button->setToolTip(text);
}

void PathPicker::browse()
{
    const QString current = text();
    // The dialog opens at the present path if it exists, else in the home folder.
    const QString start = !current.isEmpty() && QFileInfo::exists(current) ? current : QDir::homePath();
    QString chosen;
    if (m_mode == QLatin1String("folder")) {
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder"), start);
    } else {
        chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Select file"), start);
    }
    // A cancelled dialog returns an empty string, and the field then keeps its path.
    if (!chosen.isEmpty()) {
        m_edit->setText(chosen);
    }
}

LogPanel::LogPanel(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setMinimumHeight(LOG_PANEL_MIN_HEIGHT);
}

void LogPanel::append_line(const QString& text)
{
    // Tool output is plain text: "<" in a line must not turn it into markup.
    QTextCursor cursor(document());
    // This cursor is separate from the widget's own, so appending does not replace the user's
    // selection.
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block. The first line fills it; starting a new block there
    // would leave a blank line on top.
    if (m_has_lines) {
        cursor.insertBlock();
    }
    m_has_lines = true;
    cursor.insertText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

} // namespace kvs
