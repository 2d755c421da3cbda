// Host tool: makes the application's square theme icon from the wide logo.
// make-icon <logo.png> <size> <icon.png>

#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-icon <logo.png> <size> <icon.png>\n");
        return 64;
    }
    const QImage logo(QString::fromLocal8Bit(argv[1]));
    bool ok = false;
    const int size = QByteArray(argv[2]).toInt(&ok);
    if (logo.isNull() || !ok || size < 16) {
        std::fprintf(stderr, "make-icon: cannot read %s or bad size %s\n", argv[1], argv[2]);
        return 65;
    }

    // The logo keeps its proportions, centred on a transparent square.
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    const QImage scaled = logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        QPainter painter(&icon);
        painter.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    }
    if (!icon.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "make-icon: cannot write %s\n", argv[3]);
        return 73;
    }
    return 0;
}
