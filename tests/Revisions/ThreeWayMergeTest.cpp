#include "RevisionsTestUtil.h"

#include "Revisions/ThreeWayMerge.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace revtest;

namespace {

const QString kLocal = QStringLiteral("<<<<<<< LOCAL");
const QString kMid = QStringLiteral("=======");
const QString kRemote = QStringLiteral(">>>>>>> REMOTE");

QString conflictBlock(const QString& local, const QString& remote)
{
    QStringList lines = {kLocal};
    if (!local.isNull()) lines.append(local);
    lines.append(kMid);
    if (!remote.isNull()) lines.append(remote);
    lines.append(kRemote);
    return lines.join(u'\n');
}

// `git merge-file -p` on three files written from the texts: the merged text and whether it
// reported conflicts.
std::pair<QString, bool> gitMerge(const QString& base, const QString& local, const QString& remote)
{
    QTemporaryDir dir;
    auto write = [&](const char* name, const QString& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << path.toStdString();
        file.write(text.toUtf8());
        return path;
    };
    const QString localPath = write("local", local);
    const QString basePath = write("base", base);
    const QString remotePath = write("remote", remote);
    QProcess git;
    git.start(QStringLiteral("git"), {QStringLiteral("merge-file"), QStringLiteral("-p"), localPath, basePath, remotePath});
    if (!git.waitForFinished(30'000)) ADD_FAILURE() << "git merge-file did not finish";
    return {QString::fromUtf8(git.readAllStandardOutput()), git.exitCode() != 0};
}

}  // namespace

TEST(ThreeWayMerge, CaseTable)
{
    const QString eAcute = QString::fromUtf8("\xc3\xa9");
    const QString eCombining = QString::fromUtf8("e\xcc\x81");
    struct Case {
        const char* name;
        QString base, local, remote;
        QString text;
        bool conflict;
    };
    const QList<Case> cases = {
        {"remote change only", T("a"), T("a"), T("b"), T("b"), false},
        {"local change only", T("a"), T("b"), T("a"), T("b"), false},
        {"same change on both sides", T("a"), T("b"), T("b"), T("b"), false},
        {"touching edits both apply", T("1/2/3"), T("1/X/3"), T("1/2/Y"), T("1/X/Y"), false},
        {"same line changed differently", T("1/2/3"), T("1/X/3"), T("1/Z/3"),
         T("1/") + conflictBlock(T("X"), T("Z")) + T("/3"), true},
        {"two insertions at one place", T("a/b"), T("a/L/b"), T("a/R/b"), T("a/") + conflictBlock(T("L"), T("R")) + T("/b"), true},
        {"the same insertion on both sides is written once", T("a/b"), T("a/S/b"), T("a/S/b/c"), T("a/S/b/c"), false},
        {"both delete a line, one also changes another", T("a/b/c/d"), T("a/c/D"), T("a/c/d"), T("a/c/D"), false},
        {"overlapping changes conflict over the whole group", T("a/b/c/d"), T("a/X/d"), T("a/b/Y/d"),
         T("a/") + conflictBlock(T("X"), T("b/Y")) + T("/d"), true},
        {"insertion lands before the other side's replacement", T("a/b/c"), T("a/I/b/c"), T("a/Z/c"), T("a/I/Z/c"), false},
        {"canonically equivalent spellings are different lines", eAcute, eCombining, eAcute + T("/z"), eCombining + T("/z"), false},
        {"trailing line feed is a line like any other", T("a/"), T("a/b"), T("x/"), T("x/b"), false},
        {"a marker line of the user's own text is text", T("a/b"), kLocal + T("/b"), T("a/c"), kLocal + T("/c"), false},
        {"deletion against a change of the same line", T("a/b/c"), T("a/c"), T("a/B/c"), T("a/") + conflictBlock(QString(), T("B")) + T("/c"), true},
        {"insertions at both ends", T("m"), T("s/m"), T("m/e"), T("s/m/e"), false},
        {"carriage returns kept", QStringLiteral("a\r\nb\r\nc"), QStringLiteral("A\r\nb\r\nc"), QStringLiteral("a\r\nb\r\nC"),
         QStringLiteral("A\r\nb\r\nC"), false},
        {"empty base", QString(), T("x"), T("y"), conflictBlock(T("x"), T("y")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ThreeWayMerge::Result> result = ThreeWayMerge::merge(c.base, c.local, c.remote);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(result->conflict, c.conflict);
    }
    EXPECT_FALSE(ThreeWayMerge::merge(T("a"), T("a"), T("a")));
    EXPECT_FALSE(ThreeWayMerge::merge(QString(), QString(), QString()));
}

TEST(ThreeWayMerge, SideBeyondTheLineTableBecomesOneEdit)
{
    // 1,000 base lines against 1,000 cannot be compared line by line: each changed side is one
    // edit over the whole base, so two sides that both changed conflict as a whole, while a
    // one-sided change still takes the fast path.
    QStringList base;
    for (int i = 0; i < 1000; ++i) base.append(QStringLiteral("line %1").arg(i));
    QStringList local = base;
    QStringList remote = base;
    local[10] = QStringLiteral("local");
    remote[900] = QStringLiteral("remote");
    const auto merged = ThreeWayMerge::merge(base.join(u'\n'), local.join(u'\n'), remote.join(u'\n'));
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged->conflict);
    EXPECT_EQ(merged->text, conflictBlock(local.join(u'\n'), remote.join(u'\n')));

    // 999 lines are compared: the same two edits merge cleanly.
    base.removeLast();
    local.removeLast();
    remote.removeLast();
    const auto small = ThreeWayMerge::merge(base.join(u'\n'), local.join(u'\n'), remote.join(u'\n'));
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->conflict);
    QStringList expected = base;
    expected[10] = QStringLiteral("local");
    expected[900] = QStringLiteral("remote");
    EXPECT_EQ(small->text, expected.join(u'\n'));
}

TEST(ThreeWayMerge, CleanMergesAgreeWithGitMergeFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty()) GTEST_SKIP() << "git is not installed";
    // Bases of distinct lines mixed with empty lines, carriage returns, characters outside the
    // basic plane and combining marks; each side edits places at least two unchanged lines
    // away from the other side's edits, so the merge is clean for both tools.
    std::mt19937 rng(3);
    const QStringList decorations = {QString(), QStringLiteral("\r"), QString::fromUtf8(" \xf0\x9f\x98\x80"),
                                     QString::fromUtf8(" e\xcc\x81"), QString::fromUtf8(" \xc3\xa9"),
                                     QStringLiteral(" -"), QStringLiteral(" <<<<<<< LOCAL")};
    int counter = 0;
    auto freshLine = [&]() {
        return QStringLiteral("n%1").arg(counter++) + decorations[int(rng() % unsigned(decorations.size()))];
    };
    for (int round = 0; round < 60; ++round) {
        const int count = 8 + int(rng() % 60);
        QStringList base;
        for (int i = 0; i < count; ++i) base.append(rng() % 7 == 0 ? QString() : freshLine());
        const bool trailingLineFeed = rng() % 2 == 0;

        // Edit positions 3 apart, alternating sides at random, never the last two lines.
        QStringList local = base;
        QStringList remote = base;
        std::vector<std::pair<int, bool>> places;
        for (int at = 1 + int(rng() % 3); at < count - 2; at += 3 + int(rng() % 4)) places.push_back({at, rng() % 2 == 0});
        // Apply from the back so earlier positions stay valid.
        for (auto it = places.rbegin(); it != places.rend(); ++it) {
            QStringList& side = it->second ? local : remote;
            switch (rng() % 3) {
            case 0: side[it->first] = freshLine(); break;
            case 1: side.removeAt(it->first); break;
            default: side.insert(it->first, freshLine()); break;
            }
        }
        auto text = [&](const QStringList& lines) { return lines.join(u'\n') + (trailingLineFeed ? QStringLiteral("\n") : QString()); };
        const QString b = text(base);
        const QString l = text(local);
        const QString r = text(remote);
        const auto ours = ThreeWayMerge::merge(b, l, r);
        const auto [theirs, gitConflict] = gitMerge(b, l, r);
        ASSERT_FALSE(gitConflict) << "round " << round;
        if (!ours) {
            EXPECT_EQ(theirs, b);
            continue;
        }
        EXPECT_FALSE(ours->conflict) << "round " << round;
        ASSERT_EQ(ours->text, theirs) << "round " << round << "\nbase:\n"
                                      << b.toStdString() << "\nlocal:\n" << l.toStdString() << "\nremote:\n" << r.toStdString();
    }
}

TEST(ThreeWayMerge, OneSidedAndIdenticalChangesAreExact)
{
    // Whatever the texts, a merge against an unchanged side gives the other side byte for byte,
    // and a merge result never loses a line of a side that the other side left alone.
    std::mt19937 rng(9);
    for (int round = 0; round < 500; ++round) {
        const QString base = randomText(rng, 10);
        const QString changed = mutate(rng, base);
        const auto one = ThreeWayMerge::merge(base, changed, base);
        const auto other = ThreeWayMerge::merge(base, base, changed);
        const auto both = ThreeWayMerge::merge(base, changed, changed);
        if (changed == base) {
            EXPECT_FALSE(one);
            continue;
        }
        ASSERT_TRUE(one && other && both);
        EXPECT_EQ(*one, (ThreeWayMerge::Result{changed, false}));
        EXPECT_EQ(*other, (ThreeWayMerge::Result{changed, false}));
        EXPECT_EQ(*both, (ThreeWayMerge::Result{changed, false}));
    }
}

// A conflict block is found as long as its three marker lines stand in order, also with text
// typed on after a marker (a caret left at a marker's end) and in a text with CR LF line
// endings; markers out of order, or a marker line alone, are the user's own text.
TEST(ThreeWayMerge, FindsConflictBlocksAlsoWithTextTypedOnTheirMarkers)
{
    const struct {
        const char* text;
        bool block;
    } cases[] = {
        {"a\n<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE\nb", true},
        {"<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE typed on", true},
        {"<<<<<<< LOCALx\nmine\n=======y\ntheirs\n>>>>>>> REMOTEz\n", true},
        {"<<<<<<< LOCAL\r\nmine\r\n=======\r\ntheirs\r\n>>>>>>> REMOTE\r\n", true},
        {"<<<<<<< LOCAL\n=======\n>>>>>>> REMOTE", true},
        {">>>>>>> REMOTE\n=======\n<<<<<<< LOCAL", false},
        {"<<<<<<< LOCAL\nmine\n>>>>>>> REMOTE", false},
        {"<<<<<<< LOCAL is how a block starts", false},
        {"a\n=======\nb", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThreeWayMerge::hasConflictBlock(QString::fromUtf8(c.text)), c.block) << c.text;
    }
}
