#include "textidlimit.h"

#include <QByteArray>

QString limitToTextIdBytes(const QString &text)
{
    QByteArray bytes;
    qsizetype i = 0;
    while (i < text.size()) {
        // One whole code point at a time, so a surrogate pair is never split either.
        const qsizetype n = (text.at(i).isHighSurrogate() && i + 1 < text.size()
                             && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        const QByteArray encoded = text.mid(i, n).toLocal8Bit();
        if (bytes.size() + encoded.size() > kTextIdBytes)
            break;
        bytes += encoded;
        i += n;
    }
    return QString::fromLocal8Bit(bytes);
}
