#pragma once
// The saved-scan index: the text file "data" beside the program, naming one
// saved-scan file a line, oldest first. Only the GUI thread touches it; each
// call opens, works and closes.
#include <QString>
#include <QStringList>

class QWidget;

namespace SavedScanIndex {

// "<program folder>/data", unless a test moved it.
QString indexPath();
// Tests point the index at a private folder of their own.
void setIndexPath(const QString& path);

// Adds one entry and its line feed. Refuses an entry holding a line break
// (it would read back as two entries); false when the file cannot be written.
bool append(const QString& savedScanPath);

// Every entry in file order, empty lines included; a line ends at LF or CRLF.
// A missing or unreadable index has no entries.
QStringList read();

// Replaces the whole index with these entries, atomically: a failed write
// leaves the old file as it was.
bool rewrite(const QStringList& entries);

// True when a scan may be saved to file: it does not exist yet, or the user
// answered the one question both scan windows ask to replace it.
bool mayReplace(QWidget* parent, const QString& file);

}  // namespace SavedScanIndex
