#pragma once
// The programs the tests run as processes: their environment (messages in
// the C.UTF-8 locale, the fault library tests/cli/faultpreload.cpp loaded
// with LD_PRELOAD, also under the sanitizers) and what a run left.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testfiles {

// LANG=C.UTF-8 and no other locale variable, whatever the test's own.
inline void useCUtf8(QProcessEnvironment &env) {
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QLatin1String(name));
}

// A library preloaded into a child built with the sanitizers: their runtime
// must otherwise come first.
inline void allowPreload(QProcessEnvironment &env) {
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                   QStringLiteral("verify_asan_link_order=0"));
}

// The fault library `library` preloaded, with its settings `faults`
// ("NAME=VALUE" each).
inline void withFaultLibrary(QProcessEnvironment &env, const QString &library,
                             const QStringList &faults) {
    env.insert(QStringLiteral("LD_PRELOAD"), library);
    allowPreload(env);
    for (const QString &f : faults)
        env.insert(f.section(QLatin1Char('='), 0, 0), f.section(QLatin1Char('='), 1));
}

// What a finished run of a program left.
struct Run {
    int status = -1; // the exit status; -1 when it did not end normally
    int signal = 0;  // the signal that killed it (status is -1 then)
    QString out;
    QString err;
    QByteArray outBytes; // stdout as written
};

// Collects the run of `p`, which has finished.
inline Run collected(QProcess &p) {
    Run r;
    r.outBytes = p.readAllStandardOutput();
    r.out = QString::fromUtf8(r.outBytes);
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    else
        r.signal = p.exitCode(); // QProcess gives the signal as the code of a crash
    return r;
}

} // namespace testfiles
