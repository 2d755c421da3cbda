/*
 * Splits the host's byte stream into frames, each a little-endian code and body length followed by
 * the body. Replies are built the same way, except that their length counts the 4-byte header.
 * FrameReader::next drops bytes one at a time while no plausible header starts there. Skipped
 * bytes are reported as garbage before the frame that follows them.
 */
#include "framecodec.h"

#include "wirerecords.h"

namespace tilvaronsim {

bool FrameReader::plausibleHeader(quint16 code, quint16 length)
{
    // Only the codes the host uses start a frame; anything else is noise to resynchronise on,
    // since a made-up length would swallow the frames behind it.
    switch (code) {
    case FrameCode::VersionRequest:
    case FrameCode::FirmwareUpdate:
    case FrameCode::TrackOff:
    case FrameCode::TrackOn:
        return length == 0;
    case FrameCode::Plain:
    case FrameCode::Star:
        return length <= kMaxBodySize;
    case FrameCode::AckDetect:
        return length >= 6 && length <= kMaxBodySize;
    case FrameCode::ModuleQuery:
        return length >= 2 && length <= kMaxBodySize;
    default:
        return false;
    }
}

FrameReader::Result FrameReader::next()
{
    Result result;
    QByteArray skipped;
    // With fewer than four bytes there is no header yet, and next returns without a frame.
    while (m_buffer.size() >= 4) {
        const quint16 code = readLe16(m_buffer.constData());
        const quint16 length = readLe16(m_buffer.constData() + 2);
        if (!plausibleHeader(code, length)) {
            skipped.append(m_buffer.at(0));
            m_buffer.remove(0, 1);
            continue;
        }
        if (!skipped.isEmpty())
            break; // report the noise first; the frame comes with the next call
        // A header whose body has not fully arrived stays buffered for a later call.
        if (m_buffer.size() < 4 + length)
            return result;
        result.kind = Result::Frame;
        result.frame.code = code;
        result.frame.body = m_buffer.mid(4, length);
        m_buffer.remove(0, 4 + length);
        return result;
    }
    if (!skipped.isEmpty()) {
        result.kind = Result::Garbage;
        result.garbage = skipped;
    }
    return result;
}

QByteArray FrameReader::discardPartial()
{
    QByteArray dropped;
    dropped.swap(m_buffer);
    return dropped;
}

QByteArray encodeReply(quint16 tag, QByteArrayView content)
{
    QByteArray out;
    out.reserve(4 + content.size());
    appendLe16(out, tag);
    // The reply length counts the header, so 3 bytes of content give 7.
    appendLe16(out, quint16(4 + content.size()));
    out.append(content.data(), content.size());
    return out;
}

QString hexText(QByteArrayView bytes)
{
    // Gives the bytes as space-separated lowercase hex; 0A 1B gives "0a 1b".
    return QString::fromLatin1(QByteArray(bytes.data(), bytes.size()).toHex(' '));
}

} // namespace tilvaronsim
