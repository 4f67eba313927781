// Version texts, the changelog, the shortcut reference and the Logs page's text.

#include "Platform/KeyMap.h"
#include "Settings/ChangelogEntry.h"
#include "Settings/SettingsLogs.h"
#include "Settings/SettingsVM.h"
#include "Settings/ShortcutSheets.h"
#include "Settings/VerMgr.h"
#include "Support/DebugReportAPI.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Runs each row through a fresh VerMgr and compares its three texts. They stand or fall together:
// where the version can't be read or the build is absent, all three give the same "Unknown".
TEST(VerMgr, ReadsThreeNumbersFromTheShortVersion)
{
    // Either input may be nullopt, which is not the same as an empty string: an empty build still
    // counts as given, an absent one does not.
    struct Case {
        std::optional<QString> shortVersion;
        std::optional<QString> build;
        const char* withBuild;
        const char* number;
        const char* display;
    };
    // The rows fix the parsing rule: split at the dots, drop parts that aren't integers, then take
    // the first three numbers left. So "1..4.2" and "1.beta.4.2" both give 1.4.2, and a number too
    // large for an integer is dropped in the same way. "1.4.2-beta" loses its last part, keeps
    // only 1 and 4, and is Unknown. A plus sign disappears in the number, a minus sign stays. An
    // empty build leaves "build " with its trailing space.
    const Case cases[] = {
        {"1.4.2", "87", "v1.4.2 build 87", "1.4.2", "v1.4.2"},
        {"1.4", "87", "Unknown", "Unknown", "Unknown"},
        {"1.4.2.9", "87", "v1.4.2 build 87", "1.4.2", "v1.4.2"},
        {"1..4.2", "87", "v1.4.2 build 87", "1.4.2", "v1.4.2"},
        {"1.beta.4.2", "87", "v1.4.2 build 87", "1.4.2", "v1.4.2"},
        {"1.4.2-beta", "87", "Unknown", "Unknown", "Unknown"},
        {"+1.4.2", "87", "v1.4.2 build 87", "1.4.2", "v1.4.2"},
        {"-1.4.2", "87", "v-1.4.2 build 87", "-1.4.2", "v-1.4.2"},
        {"1.99999999999999999999.4.2", "87", "v1.4.2 build 87", "1.4.2", "v1.4.2"},
        {"1.4.2", "", "v1.4.2 build ", "1.4.2", "v1.4.2"},
        {"1.4.2", std::nullopt, "Unknown", "Unknown", "Unknown"},
        {std::nullopt, "87", "Unknown", "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortVersion.value_or("(none)").toStdString());
        // Created before the VerMgr, so that lines logged while it is built or asked are captured
        // too.
        mvtest::LogCapture log;
        const VerMgr v(c.shortVersion, c.build);
        EXPECT_EQ(v.versionWithBuild(), QString::fromUtf8(c.withBuild));
        EXPECT_EQ(v.versionNumber(), QString::fromUtf8(c.number));
        EXPECT_EQ(v.displayVersion(), QString::fromUtf8(c.display));
        // The log line is demanded just for the row that has a version but no build; the row
        // without a version is not checked for it.
        if (c.shortVersion && !c.build) {
            EXPECT_TRUE(log.contains(QStringLiteral("[VerMgr] 無法從建置設定讀取版本")));
        }
        // The version comes from the build here, not from another system's bundle file.
        EXPECT_FALSE(log.lines().join(u'\n').contains(QStringLiteral("Info.plist")));
    }
    // The rows pass their own values in, so this is the check that the running build itself
    // carries a readable version.
    EXPECT_NE(VerMgr::shared().versionNumber(), QStringLiteral("Unknown"));
}

// Feeds small texts to parse() and compares the entries it returns, in the order of their headers.
TEST(Changelog, ParsesHeadersAndItems)
{
    // The three lists run in parallel: index i of versions, dates and items describes the i-th
    // expected entry. A header without items therefore needs an empty inner list, not a missing
    // one.
    struct Case {
        const char* name;
        QString text;
        QStringList versions;
        QStringList dates;
        QList<QStringList> items;
    };
    // A header is "## v..." or exactly "## coming soon", in lower case. In "not headers" the other
    // heading lines are skipped without closing the entry, so b, c and d still belong to v1.0.
    // Lines are trimmed first, but text inside the parentheses is not, hence " beta ". An unclosed
    // parenthesis stays in the version, and just one space is removed after the dash, which leaves
    // " two spaces".
    const Case cases[] = {
        {"entry", "## v1.2.0 (2024-05-01)\n- Faster sync\n- Fixed crash", {"v1.2.0"}, {"2024-05-01"}, {{"Faster sync", "Fixed crash"}}},
        {"coming", "## coming soon", {"coming soon"}, {""}, {{}}},
        {"not headers", "## v1.0\n- a\n## Coming soon\n- b\n##v2\n- c\n# v3\n- d", {"v1.0"}, {""}, {{"a", "b", "c", "d"}}},
        {"spaces kept in date", "## v1.0 ( beta )", {"v1.0"}, {" beta "}, {{}}},
        {"first parentheses", "## v1.0 (a) (b)", {"v1.0"}, {"a"}, {{}}},
        {"items before header dropped", "- x\n## v1.0\n- y", {"v1.0"}, {""}, {{"y"}}},
        {"no header", "- x\nplain", {}, {}, {}},
        {"indented", "   ## v1.0 (d)\n\t- item", {"v1.0"}, {"d"}, {{"item"}}},
        {"crlf", "## v1.0 (d)\r\n- a\r\n- b\r\n", {"v1.0"}, {"d"}, {{"a", "b"}}},
        {"unclosed", "## v2.0 (beta\n-  two spaces", {"v2.0 (beta"}, {""}, {{" two spaces"}}},
        {"other markers", "## v1\n* star\n-dash\n- ok", {"v1"}, {""}, {{"ok"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = ChangelogEntry::parse(c.text);
        // Stops the test on a wrong count, because the loop below indexes the expected lists by
        // the entries found.
        ASSERT_EQ(entries.size(), c.versions.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].version, c.versions[i]);
            EXPECT_EQ(entries[i].date, c.dates[i]);
            EXPECT_EQ(entries[i].items, c.items[i]);
        }
    }
    EXPECT_FALSE(ChangelogEntry::all().isEmpty()) << "the resource ships with the client";
}

// Checks how a shortcut text is cut into the pieces drawn as separate keys.
TEST(Shortcuts, KeyTextsSplitIntoKeycaps)
{
    struct Case {
        const char* keys;
        QStringList tokens;
    };
    // Key symbols and punctuation become one token each, while a run of letters or digits stays
    // whole and in upper case: "F2" is one token, "click" becomes "CLICK". A slash between
    // alternatives is kept as a token, but the plus and hyphen that join keys are dropped, so
    // "Ctrl+," gives "CTRL" and ",".
    const Case cases[] = {
        {"⌘⌥←/→", {"⌘", "⌥", "←", "/", "→"}}, {"⌘X/C", {"⌘", "X", "/", "C"}}, {"F2", {"F2"}},
        {"⌥-click", {"⌥", "CLICK"}},            {"⇧⌥-drag", {"⇧", "⌥", "DRAG"}},  {"⇥/⇧⇥", {"⇥", "/", "⇧", "⇥"}},
        {"⌘⇱/⌘⇲", {"⌘", "⇱", "/", "⌘", "⇲"}},  {"↵", {"↵"}},                      {"⌘]/[", {"⌘", "]", "/", "["}},
        {"Ctrl+Shift+T", {"CTRL", "SHIFT", "T"}}, {"Ctrl+PgUp", {"CTRL", "PGUP"}}, {"Ctrl+,", {"CTRL", ","}},
        {"Ctrl+\\", {"CTRL", "\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(ShortcutSheets::keyTokens(QString::fromUtf8(c.keys)), c.tokens);
    }
}

// Compares the shortcut sheets with the key map in both directions, so adding a binding without
// listing it, or listing one that isn't bound, fails here.
TEST(Shortcuts, SheetsListWhatTheKeyMapBindsOnThisPlatform)
{
    // Both notations are checked on whichever system runs the test, since the platform is passed
    // as an argument.
    for (KeyMap::Platform platform : {KeyMap::Platform::Linux, KeyMap::Platform::MacOS}) {
        QStringList shown;
        for (const ShortcutSheet& sheet : ShortcutSheets::sheets(platform))
            for (const ShortcutGroup& g : sheet.groups) {
                // A group whose rows were all removed would leave a heading with nothing under it.
                EXPECT_FALSE(g.rows.isEmpty());
                for (const ShortcutRow& r : g.rows) shown << r.keys;
            }
        // Every bound chord appears, in the platform's own notation, and nothing else.
        QSet<QString> bound;
        // Both sides are compared as sets, so a chord may be listed in several sheets or bound to
        // several entries without failing.
        for (const KeyMap::Entry& e : KeyMap::table()) bound.insert(KeyMap::hint(e.id, platform));
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()), bound);
        // The comparison of sets would still pass if a binding were absent from both sides, so
        // this one is asked for by its id.
        const QString reopen = KeyMap::hint("window.reopenClosedTab", platform);
        EXPECT_TRUE(shown.contains(reopen));
    }
    EXPECT_TRUE(ShortcutSheets::sheets(KeyMap::Platform::Linux).at(0).groups.size() > 1);
}

// A chord the whole window answers means one thing wherever the sheets list it: the tab-closing
// key is listed once, as closing a tab (it never closes the window).
TEST(Shortcuts, AWindowChordHasOneMeaning)
{
    for (KeyMap::Platform platform : {KeyMap::Platform::Linux, KeyMap::Platform::MacOS}) {
        // Maps each chord text to the distinct descriptions it has across the sheets; repeating
        // the same description does not add to the set.
        QHash<QString, QSet<QString>> meanings;
        for (const ShortcutSheet& sheet : ShortcutSheets::sheets(platform))
            for (const ShortcutGroup& g : sheet.groups)
                for (const ShortcutRow& r : g.rows) meanings[r.keys].insert(r.description);
        for (const KeyMap::Entry& e : KeyMap::table()) {
            const std::string_view id(e.id);
            // Other ids are skipped: their chords may have a different meaning in different
            // places.
            if (!id.starts_with("window.") && !id.starts_with("menu.")) continue;
            // Exactly one is required, so a chord that no sheet lists fails as well: value() then
            // returns an empty set of size 0.
            EXPECT_EQ(meanings.value(KeyMap::hint(id, platform)).size(), 1) << e.id;
        }
        // This id has neither prefix and is skipped by the loop, so it is checked here, down to
        // the wording.
        EXPECT_EQ(meanings.value(KeyMap::hint("detail.closeTab", platform)), QSet<QString>{QStringLiteral("Close tab")});
    }
}

// The Chinese of the log lines and of some error details is drawn with a font that has its
// characters, in the log's fixed font and in the interface's: no character falls back to the
// empty box. Every Chinese character the client's sources hold is checked.
TEST(SettingsLogs, ChineseTextsHaveAFontThatDrawsThem)
{
    // Holds each character once, in the order found, which keeps the text to lay out short however
    // often the sources repeat it.
    QString used;
    QSet<char32_t> seen;
    QDirIterator files(QStringLiteral(MV_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Walks code points rather than UTF-16 units, so that a character outside the basic plane
        // is not seen as two halves.
        for (char32_t c : QString::fromUtf8(f.readAll()).toUcs4()) {
            const bool han = c >= 0x4E00 && c <= 0x9FFF;
            // Covers CJK punctuation such as the full stop U+3002 and full-width forms such as the
            // colon U+FF1A, which a font may lack even when it has the ideographs.
            const bool punctuation = (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E);
            if ((han || punctuation) && !seen.contains(c)) {
                seen.insert(c);
                used += QString::fromUcs4(&c, 1);
            }
        }
    }
    // Without this a wrong source directory would pass: no files give an empty text, and an empty
    // text has no boxes.
    ASSERT_GT(seen.size(), 100) << "the client logs in Chinese";
    for (const QFont& font : {QFontDatabase::systemFont(QFontDatabase::FixedFont), QApplication::font()}) {
        QTextLayout layout(used, font);
        layout.beginLayout();
        // The glyph runs below come from laid-out lines, so lines are created until the text is
        // used up.
        while (layout.createLine().isValid()) {
        }
        layout.endLayout();
        qsizetype boxed = 0;
        // Glyph index 0 is the font's missing-glyph box. Runs drawn by a fallback font count as
        // success, since they carry real indexes of that font.
        for (const QGlyphRun& run : layout.glyphRuns())
            for (quint32 glyph : run.glyphIndexes()) boxed += glyph == 0 ? 1 : 0;
        EXPECT_EQ(boxed, 0) << font.family().toStdString() << ": characters drawn as empty boxes, of " << seen.size();
    }
}

// Builds an entry with an id of its own, leaving level, message and time to the test.
LogEntry entry(LogLevel level, const QString& msg, const QDateTime& at)
{
    return LogEntry{QUuid::createUuid(), at, level, msg};
}

TEST(SettingsLogs, NewestFirstWithSymbolsAndTimes)
{
    // A fixed zone is passed to the formatter, so the expected clock times don't depend on the
    // machine's settings.
    const QTimeZone utc = QTimeZone::utc();
    const QDateTime base(QDate(2024, 5, 1), QTime(9, 5, 3), utc);
    // Entries go in oldest first and come out reversed. The line break inside a message is kept,
    // so two entries give three lines of text here.
    const QList<LogEntry> entries{entry(LogLevel::info, "first", base), entry(LogLevel::error, "two\nlines", base.addSecs(1))};
    EXPECT_EQ(SettingsLogs::formatted(entries, utc), QStringLiteral("❌ 09:05:04 two\nlines\nℹ️ 09:05:03 first"));
    EXPECT_EQ(SettingsLogs::formatted({}, utc), QString());
    EXPECT_EQ(SettingsLogs::levelSymbol(LogLevel::debug), QStringLiteral("🔍"));
    EXPECT_EQ(SettingsLogs::levelSymbol(LogLevel::warning), QStringLiteral("⚠️"));
    EXPECT_EQ(SettingsLogs::levelSymbol(LogLevel::success), QStringLiteral("✅"));
}

// Checks that the report is shortened before the uploader sees it, by dropping old entries from
// the end of the text.
TEST(SettingsLogs, AnOverlongReportKeepsTheNewestEntries)
{
    const QTimeZone utc = QTimeZone::utc();
    const QDateTime base(QDate(2024, 5, 1), QTime(9, 0), utc);
    // 200 entries of more than 2000 bytes each make over 400,000 bytes, which is more than the
    // budget lets through.
    QList<LogEntry> entries;
    for (int i = 0; i < 200; ++i)
        entries.append(entry(LogLevel::info, QStringLiteral("entry %1 ").arg(i) + QString(2000, u'x'), base.addSecs(i)));
    const QString sent = SettingsLogs::reportText(entries, SettingsVM::reportBudgetBytes(), utc);
    // What the uploader makes of it: nothing more is cut, and the newest entry survives.
    const QString uploaded = DebugReportAPI::truncateLogs(sent, DebugReportAPI::logBudgetBytes);
    // Equality shows that the report's budget fits inside the uploader's, with the note already
    // counted.
    EXPECT_EQ(uploaded, sent);
    // Entry 199 is 199 seconds after 09:00:00, which is 09:03:19.
    EXPECT_TRUE(uploaded.startsWith(QStringLiteral("ℹ️ 09:03:19 entry 199 ")));
    EXPECT_FALSE(uploaded.contains(QStringLiteral("entry 0 ")));
    // The note takes the last line, so the loop below leaves that line out: n line breaks split
    // into n + 1 parts and it looks at the first n.
    EXPECT_TRUE(uploaded.endsWith(SettingsLogs::omittedNote));
    // Whole lines only.
    for (const QString& line : uploaded.split(u'\n').mid(0, uploaded.count(u'\n')))
        EXPECT_TRUE(line.endsWith(QString(2000, u'x'))) << line.left(30).toStdString();

    // One entry longer than the budget: its beginning, on a character boundary.
    const QList<LogEntry> huge{entry(LogLevel::info, QString(300'000, QChar(0x00E9)), base)};
    // Each é takes two bytes in UTF-8, so this entry is about 600,000 bytes and the limit falls
    // inside it, where a cut by bytes alone could split a character.
    const QString cut = SettingsLogs::reportText(huge, 1000, utc);
    // The limit is in UTF-8 bytes, not in QString units: 500 of these characters would already
    // fill it.
    EXPECT_LE(cut.toUtf8().size(), 1000);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("ℹ️ 09:00:00 éé")));

    // A text that fits is sent as shown.
    EXPECT_EQ(SettingsLogs::reportText(entries.mid(0, 3), SettingsVM::reportBudgetBytes(), utc),
              SettingsLogs::formatted(entries.mid(0, 3), utc));
}

// Checks the mapping from an update status to what the section shows and what its button does.
TEST(UpdateSection, StatusGivesDisplayAndButton)
{
    using D = UpdateSectionState::Display;
    using A = UpdateSectionState::Action;
    struct Case {
        TamselStatus status;
        D display;
        const char* text;
        const char* button;
        bool enabled;
        bool prominent;
        A action;
    };
    // The button is disabled exactly in the rows whose action is none, while a check or download
    // runs. It is prominent from the found update through to the relaunch. Progress is rounded
    // down, so 0.257 shows as 25%, and an error shows a warning without its message in the text,
    // with a new check on offer.
    const Case cases[] = {
        {TamselStatus::idle(), D::nothing, "", "Check Update", true, false, A::checkNow},
        {TamselStatus::checking(), D::spinner, "Checking...", "Checking Update...", false, false, A::none},
        {TamselStatus::upToDate(), D::upToDate, "Up to date", "Check Update", true, false, A::checkNow},
        {TamselStatus::updateAvailable("1.5.0"), D::available, "v1.5.0", "Install", true, true, A::downloadAndInstall},
        {TamselStatus::downloading(0.257), D::progress, "25%", "Downloading...", false, true, A::none},
        {TamselStatus::downloading(1.0), D::progress, "100%", "Downloading...", false, true, A::none},
        {TamselStatus::readyToInstall(), D::ready, "Ready", "Update & Relaunch", true, true, A::installAndRelaunch},
        {TamselStatus::error("boom"), D::warning, "", "Check Update", true, false, A::checkNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const auto st = UpdateSectionState::forStatus(c.status);
        EXPECT_EQ(st.display, c.display);
        EXPECT_EQ(st.displayText, QString::fromUtf8(c.text));
        EXPECT_EQ(st.buttonLabel, QString::fromUtf8(c.button));
        EXPECT_EQ(st.buttonEnabled, c.enabled);
        EXPECT_EQ(st.prominent, c.prominent);
        EXPECT_EQ(st.action, c.action);
    }
}

}  // namespace
