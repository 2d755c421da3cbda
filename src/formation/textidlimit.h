#pragma once

#include <QString>

// A coach decoder holds its text ID in 12 bytes of the system's local 8-bit encoding.
inline constexpr qsizetype kTextIdBytes = 12;

// The longest leading part of text that fits into kTextIdBytes in the local 8-bit encoding,
// as it reads back from those bytes. A multi-byte character that does not fit whole is dropped
// rather than split, so the result never holds a broken byte sequence.
QString limitToTextIdBytes(const QString &text);
