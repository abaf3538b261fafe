#pragma once
// File classes by extension, partition type names, month and size texts, and
// the resource folder every picture is loaded from.
#include <QString>

class QDataUtilXXXXX {
public:
    QDataUtilXXXXX() = default;

    static bool IsPhoto(QString ext);
    static bool IsMusic(QString ext);
    static bool IsVideo(QString ext);
    static bool IsOther(QString ext);
    static QString PartitionTypeToString(unsigned int type);
    static QString MonthStringToInt(QString month);
    static QString size2string(unsigned long long bytes);
};

class QIVorsalinUtil {
public:
    QIVorsalinUtil() = default;

    static QString getResourcePath();
    static bool isMusicFormatorNot(QString ext);
    static QString intToString(int format);
    static QString size2String(unsigned long long bytes);
    static int ReadFile(QString path);
    static void writefile(QString path, QString text);
    static bool isImage(QString path);

    static QString s_resourcePath;
};
