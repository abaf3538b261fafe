#pragma once
// The export of a list category's ticked records to the file the user named:
// the name gets the extension of the chosen filter when it has none of the
// three known ones, the engine writes the file beside and renames it over the
// name, and a failure is told instead of the folder being opened.
#include <QString>

#include <string>

class IRecoverBase;
class QWidget;

// The filter offered by the save dialog of a list category.
extern const char* const kRecordExportFilter;

// `path` unchanged when its extension (any letter case) is .xls, .xml or
// .txt; otherwise `path` with the extension of `selectedFilter` ("... (*.xml)")
// appended. Unchanged when the filter names none of the three.
QString ExportPathForFilter(const QString& path, const QString& selectedFilter);

// "Export failed: cannot write <path>."
QString ExportFailedText(const QString& path);
std::string ExportFailedText(const std::string& path);

// Saves the engine's ticked records to `path` (GUI thread). On success opens
// the file's folder (or says where the file is when that fails) and returns
// true; otherwise tells the user with the reason and opens nothing.
bool ExportRecords(QWidget* parent, IRecoverBase* engine, const QString& path);

// Writes the ticked records to a new file beside `path` (the file system's
// bytes), then renames it over `path`: an existing file is replaced whole or
// left untouched. `reason` gets the system's text of a failure.
bool SaveRecordsReplacing(IRecoverBase* engine, const std::string& path, std::string* reason);
// The same for a path the GUI holds, handed in once through QFile::encodeName.
bool SaveRecordsReplacing(IRecoverBase* engine, const QString& path, QString* reason);

// Opens `folder`; when no file browser takes it, shows `where` instead.
void TellWhereWritten(QWidget* parent, const QString& folder, const QString& where);
