#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>

// The environment the program runs in when a test starts it: a home of its own, offscreen, no
// logging rules of the caller's, and a library preloaded into it when one is named.
inline QProcessEnvironment programEnvironment(const QTemporaryDir &home, const QString &preload = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_LOGGING_RULES");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // A preloaded library comes before a sanitizer's runtime; the program's leaks at exit are
    // other tests' matter.
    env.insert("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0");
    if (!preload.isEmpty())
        env.insert("LD_PRELOAD", preload);
    return env;
}
