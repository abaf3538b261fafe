#pragma once
// Path, file and short-text helpers. Narrow texts are UTF-8 byte strings;
// wide texts are UCS-4 (wchar_t). A separator is "/" or "\\". No helper
// reports an error: a failure gives false, 0, an empty text or nothing done.
#include <QtGlobal>

#include <string>
#include <vector>

void OverReadFiles(const char* folder, std::vector<std::string>& out, const char* filter, bool unused);
std::string trim(const char* text);
bool CompareNoCase(std::string a, std::string b);
std::string ExtractFilePathA(const char* path);
std::string ExtractFileNameA(const char* path);
std::string ExtractFileExtA(const char* path);
bool FileExist(const char* path);
std::string Ms2String(qint64 ms, bool withMillis);
std::wstring AdjustFileSize(quint64 bytes);
std::string GetAppDataPath();
void createPathA(const char* path);

std::wstring ExtractFilePathW(const wchar_t* path);
std::wstring ExtractFileNameW(const wchar_t* path);
std::wstring ExtractFileExt(const wchar_t* path);
std::wstring ExtractFileDrive(const wchar_t* path);
bool FileExistW(const wchar_t* path);
bool DirectoryExist(const wchar_t* path);
bool FileReadable(const wchar_t* path);
bool FileWritable(const wchar_t* path);
quint64 GetFileSize(const wchar_t* path);
void createPath(const wchar_t* path);
std::wstring GetAppCurPath();
std::wstring ExpandFileName(const wchar_t* name);
std::wstring CollapseFileName(const wchar_t* path);
bool ValidFileName(const wchar_t* text);
qint64 String2Ms(const char* text);
std::wstring wcstrim(const wchar_t* text);
bool CompareNoCaseW(std::wstring a, std::wstring b);
std::wstring RandomStr(int n);
char* strlwr(char* text);
