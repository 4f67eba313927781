// Note bodies come from the server. Rendering one must never crash or hang, and what it hands the
// reading view must be consistent: ranges inside the text, secrets masked unless revealed (also
// inside and across other constructs), line count kept by the auto-number pass, and a document
// that can be built and searched.

#include "FuzzQtApp.h"
#include "Notes/Markdown/MdAutoNumber.h"
#include "Notes/Markdown/MdDocument.h"
#include "Notes/Markdown/MdRender.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool inside(MdRange r, int length)
{
    return r.location >= 0 && r.length >= 0 && r.end() <= length;
}

// A character that marks the clear text of every hidden text in the note and appears nowhere else.
constexpr QChar kHiddenMark(0xE000);

// The note with every hidden text marked: the mark is put right after each "[hide]" that has its
// "[/hide]" on the same line (fenced code included; the check leaves code blocks out).
QString withHiddenTextsMarked(QString note)
{
    note.remove(kHiddenMark);
    QStringList lines = note.split(u'\n');
    for (QString& line : lines) {
        const std::vector<MdHiddenText> hidden = markdownHiddenTexts(line);
        for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) line.insert(it->innerFrom(), kHiddenMark);
    }
    return lines.join(u'\n');
}

}  // namespace

namespace {

// Fonts are measured for tables: the document needs a GUI application, made once (the smoke
// driver of the normal build has no initialisation hook).
void ensureApplication()
{
    if (QGuiApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Font warnings of the headless platform would bury a real report.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among the other exit handlers would crash after the run.
    new QGuiApplication(argc, argv);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define MV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_ASAN 1
#endif
#endif
#ifdef MV_ASAN
// fontconfig, under the application's fonts, keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    if (size < 1) return 0;
    // The first byte picks the view state; the rest is the note.
    const uint8_t flags = data[0];
    const QString note = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    if (expandAutoNumbers(note).count(u'\n') != note.count(u'\n')) mvfuzz::fail("auto numbers changed the line count", data, size);

    QSet<int> revealed;
    if (flags & 1) revealed.insert(0);
    if (flags & 2) revealed.insert(1);
    const std::optional<int> copied = (flags & 4) ? std::optional(int(flags >> 5)) : std::nullopt;
    const std::optional<int> hovered = (flags & 8) ? std::optional(0) : std::nullopt;
    MdRenderResult r = renderMarkdown(note, flags & 16, revealed, copied, hovered);
    const int length = r.text.length();

    for (const MdCheckboxEntry& c : r.checkboxes) {
        if (!inside(c.range, length) || c.range.length == 0) mvfuzz::fail("checkbox range outside the text", data, size);
    }
    for (const MdSecretEntry& s : r.secrets) {
        if (!inside(s.range, length)) mvfuzz::fail("secret range outside the text", data, size);
        const QStringView shown = QStringView(r.text.text()).mid(s.range.location, s.range.length);
        if (!revealed.contains(s.secretIndex)) {
            for (QChar c : shown) {
                if (c != QChar(0x2022)) mvfuzz::fail("a masked secret shows its text", data, size);
            }
        }
    }
    for (const MdEyeEntry& e : r.eyes) {
        if (!inside(e.range, length)) mvfuzz::fail("eye range outside the text", data, size);
    }
    if (r.eyes.size() != r.secrets.size()) mvfuzz::fail("secrets and eyes differ in number", data, size);

    // Hidden text stays hidden at any depth: with nothing revealed, no rendered run outside a
    // fenced code block holds any of its clear text.
    const MdRenderResult marked = renderMarkdown(withHiddenTextsMarked(note), flags & 16, {}, copied, hovered);
    for (size_t i = 0; i < marked.text.runs().size(); ++i) {
        if (marked.text.runAttrs(i).codeBlock) continue;
        const int start = marked.text.runs()[i].start;
        if (QStringView(marked.text.text()).mid(start, marked.text.runEnd(i) - start).contains(kHiddenMark)) {
            mvfuzz::fail("hidden text shown in clear", data, size);
        }
    }

    // Search with a query taken from the note itself.
    const QString query = note.left(qsizetype(flags % 5));
    const std::vector<MdRange> matches = markSearchMatches(r.text, r.secrets, query, 0, copied, flags & 16);
    for (const MdRange& m : matches) {
        if (!inside(m, length)) mvfuzz::fail("match outside the text", data, size);
    }

    QTextDocument doc;
    MdDocumentMap map;
    mdBuildDocument(doc, r.text, flags & 16, &map);
    for (const MdCheckboxEntry& c : r.checkboxes) {
        const int at = map.toDocument(c.range.location);
        if (at < 0 || at >= doc.characterCount()) mvfuzz::fail("checkbox outside the document", data, size);
    }
    return 0;
}
