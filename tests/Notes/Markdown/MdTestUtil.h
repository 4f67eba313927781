/*
 * Turns styled text into readable strings, one for each run of equal attributes. The describe()
 * overload for a whole text builds the palette for the given appearance and passes it with each
 * segment to the other overload, which names fonts and colours and appends the marks that are set;
 * join() then makes one line of the list. Table position and paragraph role are not printed, so
 * tests that need them read the attributes.
 */
#pragma once

// Reading rendered runs in tests: each segment as "text" followed by its font, colour role and
// marks, so expectations read like the rendered note.

#include "Notes/Markdown/MdRender.h"

#include "TestSupport.h"

#include <QString>
#include <QStringList>

#include <ostream>

namespace mdtest {

// The enum value is the index, so the names must stay in the order of MdFontRole, and a new role
// needs its name at the same place.
inline QString fontName(MdFontRole f)
{
    static const char* names[] = {"-",  "body", "italic", "bold", "h1",    "h2",      "h3",      "h4",   "h5",
                                  "h6", "code", "box",    "sp6",  "sp2",   "rule",    "th",      "td"};
    return QString::fromLatin1(names[int(f)]);
}

inline QString colorName(const QColor& c, const MdPalette& p)
{
    if (!c.isValid()) return QString();
    // The first equal colour wins, so if two roles share a colour the earlier name is printed.
    // Alpha counts too, which is why a translucent tint falls through to #aarrggbb.
    const std::pair<const QColor*, const char*> roles[] = {
        {&p.text, "text"},         {&p.heading, "heading"}, {&p.heading4, "heading4"}, {&p.heading5, "heading5"},
        {&p.heading6, "heading6"}, {&p.strong, "strong"},   {&p.muted, "muted"},       {&p.codeText, "codeText"},
        {&p.codeBg, "codeBg"},     {&p.link, "link"},       {&p.checked, "green"},     {&p.rule, "rule"},
    };
    for (const auto& [color, name] : roles) {
        if (*color == c) return QString::fromLatin1(name);
    }
    return c.name(QColor::HexArgb);
}

// One segment: «"text" font color +marks».
inline QString describe(const std::pair<QString, MdAttrs>& seg, const MdPalette& p)
{
    const MdAttrs& a = seg.second;
    QString s = u'"' + QString(seg.first).replace(u'\n', QStringLiteral("\\n")) + u'"';
    if (a.font != MdFontRole::none) s += u' ' + fontName(a.font);
    if (a.fg.isValid()) s += u' ' + colorName(a.fg, p);
    // A chip's background is left out; tests compare it directly.
    if (a.bg.isValid() && !a.inlineCode) s += QStringLiteral(" bg=") + colorName(a.bg, p);
    if (a.underline) s += QStringLiteral(" u");
    if (a.strike) s += QStringLiteral(" s");
    if (!a.link.isEmpty()) s += QStringLiteral(" link=") + a.link;
    if (a.codeBlock) s += QStringLiteral(" block");
    if (a.inlineCode) s += QStringLiteral(" chip");
    if (a.srcLine >= 0) s += QStringLiteral(" L%1").arg(a.srcLine);
    if (a.checkboxLine >= 0) s += QStringLiteral(" box%1=%2").arg(a.checkboxLine).arg(a.checkboxChecked);
    if (a.secretIdx >= 0) s += QStringLiteral(" secret%1").arg(a.secretIdx);
    if (a.eye >= 0) s += QStringLiteral(" eye%1").arg(a.eye);
    if (a.attachment == MdAttachment::checkmark) s += QStringLiteral(" [check]");
    if (a.attachment == MdAttachment::eye) s += QStringLiteral(" [eye]");
    if (a.attachment == MdAttachment::eyeSlash) s += QStringLiteral(" [eye-slash]");
    return s;
}

inline QStringList describe(const MdStyledText& t, bool isDark = false)
{
    const MdPalette p = MdPalette::make(isDark);
    QStringList out;
    for (const auto& seg : t.segments()) out.append(describe(seg, p));
    return out;
}

inline QString join(const QStringList& l)
{
    return l.join(QStringLiteral(" | "));
}

}  // namespace mdtest
