// Whole-file reads and writes for the widget tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

// A file that cannot be opened gives an empty array, just as an empty file does.
inline QByteArray slurp(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A failed check returns only from this helper; the calling test carries on.
inline void spit(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
