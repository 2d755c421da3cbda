#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

// Where the translation catalogues of the user interface live and how one is chosen.
namespace uilanguage {

// ":/i18n/appSpecific_" + locale name; the translator adds ".qm".
QString cataloguePath(const QString &localeName);

// Loads the stored language's catalogue into translator. Only when nothing is stored, the
// system's languages (tags such as "cs-CZ", in the order of preference) are tried in turn.
// The locale name of the loaded catalogue, or empty when none loaded (English).
QString loadInterfaceLanguage(QTranslator &translator, const QString &stored,
                              const QStringList &systemLanguages);

// Loads Qt's own catalogue for the language (the standard buttons' Yes, No, OK, ...) from
// where Qt keeps its translations; false when the system has none for it.
bool loadQtCatalogue(QTranslator &translator, const QString &localeName);

} // namespace uilanguage
