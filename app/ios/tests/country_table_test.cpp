// The country table, its look-ups by ISO code and mobile country code, and the
// self-test's three files: the table's counts and its agreement with the
// prefix removal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>
#include <string>

#include "country_code.h"

namespace {

// Checks the country table against fixed counts and sample rows, then checks the code that has to
// agree with it: both look-ups, the prefix removal and the self-test's files. The helper here
// works on its own copy because EraseArea edits its argument in place. The tests share the global
// table, which they only read, and the process's working folder, which the self-test writes into.
// Tests that run it therefore switch to a temporary folder first and switch back before checking
// results.
std::string erased(std::string text)
{
    CCountryCode::EraseArea(text);
    return text;
}

// Returns a marker for a file that does not open, so a missing file cannot be mistaken for an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

}  // namespace

TEST(CountryTable, Counts)
{
    // Sets merge repeats: a country with several mobile codes has several rows but counts once,
    // and countries sharing a dial code add one area.
    std::set<std::string> isoCodes, mccs, areas;
    int withoutMcc = 0;
    for (const CountryCodeRow& row : g_CountryCode) {
        isoCodes.insert(row.iso);
        areas.insert(row.area);
        if (row.mcc == "---")
            ++withoutMcc;
        else
            mccs.insert(row.mcc);
        EXPECT_EQ(row.iso.size(), 2u) << row.english;
        EXPECT_FALSE(row.chinese.empty()) << row.iso;
        EXPECT_FALSE(row.english.empty()) << row.iso;
        // Fatal, unlike its neighbours, because the next check reads the first character.
        ASSERT_FALSE(row.area.empty());
        EXPECT_EQ(row.area[0], '+');
    }
    EXPECT_EQ(isoCodes.size(), 242u);
    EXPECT_EQ(mccs.size(), 234u);
    EXPECT_EQ(areas.size(), 229u);
    EXPECT_EQ(withoutMcc, 19);
    // Equal neighbours are allowed because a country's rows stand together, as the three AE rows
    // do.
    for (int i = 1; i < kCountryCodeRows; ++i)
        EXPECT_LE(g_CountryCode[i - 1].iso, g_CountryCode[i].iso) << i;

    const CountryCodeRow& first = g_CountryCode[0];
    // Joining the fields checks four at once: mobile code 213, ISO code AD, dial code +376 and the
    // English name.
    EXPECT_EQ(first.mcc + first.iso + first.area + first.english, "213AD+376Andorra");
    EXPECT_EQ(first.chinese, "\xe5\xae\x89\xe9\x81\x93\xe5\xb0\x94");
    const CountryCodeRow& last = g_CountryCode[kCountryCodeRows - 1];
    EXPECT_EQ(last.mcc + last.iso + last.area + last.english, "648ZW+263Zimbabwe");
    // Rows 1 to 3 hold the three AE codes in order, and row 4 starts the next country.
    EXPECT_EQ(g_CountryCode[1].mcc + g_CountryCode[2].mcc + g_CountryCode[3].mcc + g_CountryCode[4].iso,
              "424430431AF");
}

// The rows of a country with several mobile codes, in their own order.
TEST(CountryTable, SeveralMobileCodes)
{
    const std::pair<const char*, const char*> expected[] = {
        {"AE", "424 430 431"}, {"CN", "460 461"}, {"GB", "235 234"},
        {"IN", "404 405 406"}, {"JP", "441 440"}, {"US", "310 311 312 313 314 315 316"},
    };
    // The codes are joined in table order, which need not be numeric: GB gives 235 before 234, so
    // sorting the rows by code would fail here.
    for (const auto& [iso, list] : expected) {
        std::string got;
        for (const CountryCodeRow& row : g_CountryCode)
            if (row.iso == iso)
                got += (got.empty() ? "" : " ") + row.mcc;
        EXPECT_EQ(got, list) << iso;
    }
}

TEST(CountryTable, NamesAndDialCodesTheTableKeeps)
{
    const std::pair<const char*, const char*> names[] = {
        {"AN", "Netherland Antilles"}, {"AX", "Aland Island"},   {"PS", "Palestinian"},
        {"FJ", "Fiji Islands"},        {"GA", "Gabon Republic"}, {"SO", "Somalia Republic"},
        {"RE", "Reunion Island"},      {"YT", "Mayotte Island"}, {"KN", "St. Kitts"},
        {"MP", "Commonwealth of the Northern Mariana Islands"},  {"CN", "China"},
    };
    // Several countries share a dial code, such as KZ and RU with +7, so there are fewer distinct
    // areas than ISO codes.
    const std::pair<const char*, const char*> areas[] = {
        {"AS", "+684"}, {"EH", "+210"}, {"GG", "+1481"}, {"YT", "+269"}, {"CC", "+672"}, {"CX", "+672"},
        {"AQ", "+672"}, {"NF", "+672"}, {"BL", "+590"},  {"GP", "+590"}, {"BQ", "+599"}, {"CW", "+599"},
        {"JE", "+44"},  {"SJ", "+47"},  {"AX", "+358"},  {"PN", "+64"},  {"KZ", "+7"},   {"RU", "+7"},
        {"CA", "+1"},   {"US", "+1"},   {"AG", "+1268"},
    };
    // Finds the first row with the ISO code, or null when there is none; callers check for null
    // before reading a field.
    auto rowOf = [](const char* iso) -> const CountryCodeRow* {
        for (const CountryCodeRow& row : g_CountryCode)
            if (row.iso == iso)
                return &row;
        return nullptr;
    };
    for (const auto& [iso, name] : names) {
        ASSERT_NE(rowOf(iso), nullptr) << iso;
        EXPECT_EQ(rowOf(iso)->english, name);
    }
    for (const auto& [iso, area] : areas) {
        ASSERT_NE(rowOf(iso), nullptr) << iso;
        EXPECT_EQ(rowOf(iso)->area, area) << iso;
    }
    for (const char* left : {"BV", "GS", "HM", "IM", "MF", "SX", "TF", "UM"})
        EXPECT_EQ(rowOf(left), nullptr) << left;
}

// The prefix removal recognises exactly the table's dial codes, each with its
// own length: "+code" and one more byte leaves that byte alone.
TEST(CountryTable, DialCodesAreTheCodesThePrefixRemovalKnows)
{
    std::set<std::string> table;
    // Drops the leading plus, to match the bare digits collected below.
    for (const CountryCodeRow& row : g_CountryCode)
        table.insert(row.area.substr(1));
    std::set<std::string> recognised;
    for (int length = 1; length <= 4; ++length) {
        int limit = 1;
        // Raises limit to 10 to the power of length, so length 2 tries 10 to 99 and the four
        // rounds together cover 1 to 9999.
        for (int i = 0; i < length; ++i)
            limit *= 10;
        for (int n = limit / 10; n < limit; ++n) {
            const std::string code = std::to_string(n);
            // Only a code removed in full leaves the bare x. For 12, the removal takes just +1 and
            // leaves 2x, so 12 is not recorded.
            if (erased("+" + code + "x") == "x")
                recognised.insert(code);
        }
    }
    EXPECT_EQ(recognised, table);
}

// Only the first two characters count, so CNX finds CN, while a single letter finds nothing. Case
// matters, and an unknown code, an empty string or null gives an empty area.
TEST(CountryTable, Country2Area)
{
    const std::pair<const char*, const char*> cases[] = {
        {"US", "+1"}, {"CA", "+1"},  {"GG", "+1481"}, {"AN", "+599"}, {"CN", "+86"}, {"CNX", "+86"},
        {"XK", ""},   {"UK", ""},    {"us", ""},      {"cn", ""},     {"C", ""},     {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CCountryCode::Country2Area(in), out) << in;
    EXPECT_EQ(CCountryCode::Country2Area(nullptr), "");
}

// The first three characters decide, so 46012 finds 460 and 46 finds nothing. The --- of rows
// without a mobile code must not match as if it were one. 340 gives +590 although the MQ row with
// that code has +596.
TEST(CountryTable, MCC2Area)
{
    const std::pair<const char*, const char*> cases[] = {
        {"460", "+86"}, {"46012", "+86"}, {"461", "+86"}, {"234", "+44"}, {"235", "+44"}, {"310", "+1"},
        {"316", "+1"},  {"340", "+590"},  {"425", "+972"}, {"200", ""},    {"999", ""},    {"46", ""},
        {"---", ""},    {"", ""},         {"817", ""},     {"1", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CCountryCode::MCC2Area(in), out) << in;
    EXPECT_EQ(CCountryCode::MCC2Area(nullptr), "");
}

TEST(CountryTable, SelfTestFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    test_country_code();
    // Restored before the checks, because a failing ASSERT returns at once and would leave later
    // tests in the temporary folder.
    QDir::setCurrent(previous);

    // Both files must exist and be empty; a missing one would read as the marker text.
    EXPECT_EQ(readAll(dir.filePath("country.txt")), QByteArray());
    EXPECT_EQ(readAll(dir.filePath("area.txt")), QByteArray());
    const QList<QByteArray> lines = readAll(dir.filePath("mcc.txt")).split('\n');
    ASSERT_EQ(lines.size(), 22);  // 21 lines and the empty text after the last newline
    EXPECT_TRUE(lines.last().isEmpty());
    QList<QByteArray> isoCodes;
    for (int i = 0; i < 21; ++i) {
        // Splitting at the quotes puts the mobile code in field 1 and the ISO code in field 3,
        // with the separators between them.
        const QList<QByteArray> fields = lines[i].split('"');
        ASSERT_GE(fields.size(), 12) << lines[i].constData();
        isoCodes << fields[3];
    }
    EXPECT_EQ(isoCodes.join(' '), "AN AQ AX BL BQ CC CX EH GG IO JE MQ NF PN PS SH SJ SS TK TV YT");
    // Confirms that row 9 is AN before its Chinese name is used to build the expected line.
    ASSERT_EQ(g_CountryCode[9].iso, "AN");
    EXPECT_EQ(lines[0], QByteArray("{\"---\", \"AN\", \"+599\", \"") +
                            QByteArray::fromStdString(g_CountryCode[9].chinese) +
                            "\", \"Netherland Antilles\"}------\"\"");
    // Each checked line holds a row and then the area its mobile code looks up: +596 against +590
    // here, +599 against nothing for AN.
    EXPECT_TRUE(lines[11].startsWith("{\"340\", \"MQ\", \"+596\", \"")) << lines[11].constData();
    EXPECT_TRUE(lines[11].endsWith("\"Martinique\"}------\"+590\"")) << lines[11].constData();
}

// A working folder that cannot take the files: the test goes on and fails quietly.
TEST(CountryTable, SelfTestInUnwritableFolderIsQuiet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("country.txt");  // a folder where the first file would go
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    test_country_code();
    QDir::setCurrent(previous);
    EXPECT_TRUE(QFileInfo(dir.filePath("country.txt")).isDir());
    // The failure on the first file must not keep the last one from being written in full.
    EXPECT_EQ(readAll(dir.filePath("mcc.txt")).count('\n'), 21);
}
