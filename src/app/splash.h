#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace kvs {

// Covers the whole window for the first seconds. Clicks pass through to the controls
// underneath. A missing or unreadable picture leaves the name drawn on the dark ground.
class SplashOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit SplashOverlay(const QString& image_path, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
};

} // namespace kvs
