/*
 * Picks and loads the interface translation from the stored choice or from the system languages,
 * and loads Qt's own catalogue.
 */
#include "uilanguage.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace uilanguage {

QString cataloguePath(const QString &localeName)
{
    return QStringLiteral(":/i18n/appSpecific_") + localeName;
}

QString loadInterfaceLanguage(QTranslator &translator, const QString &stored,
                              const QStringList &systemLanguages)
{
    if (translator.load(cataloguePath(stored)))
        return stored;
    // A stored choice without a catalogue (English among them) means English.
    if (!stored.isEmpty())
        return {};
    for (const QString &tag : systemLanguages) {
        // QLocale turns a tag such as cs-CZ into the name cs_CZ used in the catalogue path.
        const QString name = QLocale(tag).name();
        if (translator.load(cataloguePath(name)))
            return name;
    }
    return {};
}

bool loadQtCatalogue(QTranslator &translator, const QString &localeName)
{
    // The translator tries qtbase_ plus the locale's UI languages, so a cs_CZ locale can also fall
    // back to qtbase_cs.
    return translator.load(QLocale(localeName), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

} // namespace uilanguage
