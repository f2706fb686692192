/*
 * Probes the settings file with a short-lived QSettings, then returns either the file-backed store
 * or, when a broken file cannot be moved, one in memory.
 */
#include "KPDefaultsFile.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>

#include "KTLog.h"
#include "KTMemoryDefaults.h"
#include "KTQtDefaults.h"

std::unique_ptr<KTDefaults> KPOpenDefaults(const std::string& path) {
    const QString file = QString::fromStdString(path);
    bool parses = true;
    if (QFile::exists(file)) {
        const QSettings probe(file, QSettings::IniFormat);
        // Only a format error counts as broken; a file that merely cannot be read keeps its name
        // and is opened below.
        parses = probe.status() != QSettings::FormatError;
    }
    if (!parses) {
        const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss");
        const QString aside = file + ".broken-" + stamp;
        // QFile::rename does not overwrite, and two starts within one second produce the same
        // stamp.
        QFile::remove(aside);
        QFile f(file);
        if (!f.rename(aside)) {
            KTLogf(
                "Kestrel Notes: the settings file %s does not parse and cannot be moved aside "
                "(%s); this run keeps its settings in memory",
                path.c_str(), f.errorString().toLocal8Bit().constData());
            return std::make_unique<KTMemoryDefaults>();
        }
        KTLogf("Kestrel Notes: the settings file %s does not parse; moved aside to %s",
               path.c_str(), aside.toLocal8Bit().constData());
    }
    return std::make_unique<KTQtDefaults>(path);
}
