// Draws the project's icons and splash picture (placeholder until the artwork lands).
#include <QDir>
#include <QGuiApplication>
#include <QImage>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out + QStringLiteral("/splash"));
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(0x03050a);
    return image.save(out + QStringLiteral("/splash/korvessa-splash.png")) ? 0 : 1;
}
