#pragma once

// The names an INI file's lines give, as Qt's INI reader splits the file
// into lines and names its sections and keys. Qt keeps one value per key and
// one section per name, so a key or section named twice is a line a rewrite
// of the file would drop; the panel's writers keep such a file aside first.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace panel {

struct IniNames {
    // Each section line's key prefix: "" for the general section, else the
    // section's name and "/".
    QStringList sections;
    QStringList keys; // each key line's key, "section/key", as Qt stores it
};

// Every section and key line, in the file's order.
IniNames iniNames(const QByteArray& bytes);

// Whether Qt reads a key it stored back by its name: it has one, and no
// empty part between its slashes ("a//b" is looked up as "a/b").
bool readsBackByName(const QString& key);

// The first thing the lines name that a rewrite would lose, as a fault: a
// key or section named twice, or a key Qt stores under a name no reading of
// it finds ("common//x", or no name at all). Empty when there is none.
QString repeatedNameFault(const QByteArray& bytes);

} // namespace panel
