/*
 * Builds a static page from a title, a summary and a list of steps, stacked in one framed panel
 * under the title.
 */
#include "tabs/base.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace kvs {

PlaceholderTab::PlaceholderTab(const QString& id, const QString& title, const QString& summary,
                               const QStringList& steps, QWidget* parent)
    : QWidget(parent)
    , tab_id(id)
{
    // Widgets and layouts hang off this page or its panel, so Qt deletes them with it and nothing
    // here needs freeing.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);

    auto* title_label = new QLabel(title, this);
    title_label->setObjectName(QStringLiteral("TitleLabel"));
    layout->addWidget(title_label);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel"));
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(18, 18, 18, 18);
    panel_layout->setSpacing(10);

    auto* summary_label = new QLabel(summary, panel);
    summary_label->setWordWrap(true);
    panel_layout->addWidget(summary_label);

    // All steps share one label, a line each; with no steps the heading stands alone.
    QString plan = QStringLiteral("Planned build steps:");
    for (const QString& step : steps) {
        plan += QStringLiteral("\n- ") + step;
    }
    auto* steps_label = new QLabel(plan, panel);
    steps_label->setWordWrap(true);
    panel_layout->addWidget(steps_label);

    layout->addWidget(panel);
    // The stretch takes the spare height, which keeps the panel at the top.
    layout->addStretch(1);
}

} // namespace kvs
