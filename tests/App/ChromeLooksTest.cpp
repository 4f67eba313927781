/*
 * Checks the chrome's look functions as plain calls: colours, button looks and menu texts go in as
 * states and palettes and come back as values, with no widget built. Tables of cases pair an input
 * with the look it must give, so a changed rule shows up as one failing row. The looks take their
 * palette as an argument, which keeps the results independent of the application's current
 * palette. The last test works on pixels instead: it paints symbols through two routes into images
 * and compares them.
 */
#include "App/ColorHelpers.h"
#include "App/HoverStyles.h"
#include "App/MenuItem.h"
#include "App/Symbols.h"
#include "App/ToolbarButtons.h"

#include "AppTestSupport.h"
#include "Platform/KeyMap.h"
#include "Tabs/TabLook.h"

#include <QImage>
#include <QPainter>

namespace {

// The parser is lenient: text without hex digits gives black and no input is reported as an error,
// so a caller cannot tell "#000000" from nonsense by the result.
TEST(ColorHelpers, HexTextReadsTheLow24BitsOrGivesBlack)
{
    // Channels are the three low bytes of the number read. "#1e8531" gives 0x1e = 30, 0x85 = 133
    // and 0x31 = 49. "#12345G" yields 0x12345, so red is 0x01 = 1, green 0x23 = 35 and blue 0x45 =
    // 69. Twenty f digits saturate to all bits set, which leaves white.
    const struct {
        const char* text;
        int r, g, b;
    } cases[] = {
        {"#1e8531", 30, 133, 49},
        {"  #1E8531\n", 30, 133, 49},
        {"", 0, 0, 0},
        {"#", 0, 0, 0},
        {"zz", 0, 0, 0},
        {"12", 0, 0, 18},            // short texts are not expanded
        {"abc", 0, 10, 188},         // read as 000ABC
        {"#FF112233", 17, 34, 51},   // alpha first: the alpha is lost
        {"#12345G", 1, 35, 69},      // reading stops at the first non-hex digit
        {"0x00ff00", 0, 255, 0},
        {"ffffffffffffffffffff", 255, 255, 255},  // too large for 64 bits: the largest value
        {"(#0000ff)", 0, 0, 255},
    };
    for (const auto& c : cases) {
        const QColor col = colorFromHex(QString::fromUtf8(c.text));
        EXPECT_EQ(col, QColor(c.r, c.g, c.b)) << c.text;
        // A parsed colour is opaque even when the text carried eight digits. QColor equality
        // compares the alpha too, so this line mainly gives a clearer failure.
        EXPECT_EQ(col.alpha(), 255) << c.text;
    }
}

TEST(ColorHelpers, AdaptiveColoursFollowThePaletteTheyAreDrawnWith)
{
    // An AdaptiveColor holds a light and a dark value, and resolve() picks one from the palette it
    // is handed. Code that paints must therefore pass the palette of the widget being drawn.
    const AdaptiveColor surface = SheetPalette::surface();
    EXPECT_EQ(surface.resolve(AppPalette::light()), colorFromHex(QStringLiteral("#fcfeff")));
    EXPECT_EQ(surface.resolve(AppPalette::dark()), colorFromHex(QStringLiteral("#1C2240")));
    EXPECT_EQ(SheetPalette::gridLine().resolve(AppPalette::dark()), QColor(0x2C, 0x34, 0x59));
    EXPECT_EQ(SheetPalette::cellRefText().resolve(AppPalette::light()), QColor(0x1e, 0x85, 0x31));

    // A palette of any other make counts as light unless it draws light text on a dark window.
    QPalette odd;
    // Window and text are the same mid grey here, so the text is not lighter than its background
    // and the tie goes to the light value.
    odd.setColor(QPalette::Window, QColor(128, 128, 128));
    odd.setColor(QPalette::WindowText, QColor(128, 128, 128));
    EXPECT_EQ(surface.resolve(odd), surface.light);
    EXPECT_FALSE(AppPalette::systemPrefersDark(AppPalette::light()));
    EXPECT_TRUE(AppPalette::systemPrefersDark(AppPalette::dark()));
}

TEST(HoverStyles, PressedWinsOverHoveredExceptTheLinkUnderline)
{
    const QPalette pal = AppPalette::light();
    struct State {
        bool hovered, pressed;
    };
    // A press comes with the pointer over the control, so the pressed state sets both flags. An
    // opacity of 0.6 instead of 0.8 then shows which flag wins.
    const State idle{false, false}, hovered{true, false}, pressed{true, true};
    const auto look = [&](HoverStyle s, State st) { return hoverLook(s, st.hovered, st.pressed, pal, Qt::darkGreen); };

    EXPECT_DOUBLE_EQ(look(HoverStyle::plain, idle).opacity, 1.0);
    EXPECT_DOUBLE_EQ(look(HoverStyle::plain, hovered).opacity, 0.8);
    EXPECT_DOUBLE_EQ(look(HoverStyle::plain, pressed).opacity, 0.6);
    for (HoverStyle toggle : {HoverStyle::switchToggle, HoverStyle::checkbox}) {
        EXPECT_DOUBLE_EQ(look(toggle, hovered).opacity, 0.8);
        EXPECT_DOUBLE_EQ(look(toggle, pressed).opacity, 0.8);  // pressing changes nothing
    }
    // The link takes its underline from being hovered and its opacity from being pressed, so both
    // effects are present at once while the button is down.
    EXPECT_FALSE(look(HoverStyle::link, idle).underline);
    EXPECT_TRUE(look(HoverStyle::link, pressed).underline);
    EXPECT_DOUBLE_EQ(look(HoverStyle::link, pressed).opacity, 0.6);

    // A bordered button keeps its outline in every state; prominent and destructive have none.
    for (State st : {idle, hovered, pressed}) {
        EXPECT_TRUE(look(HoverStyle::bordered, st).outline);
        EXPECT_FALSE(look(HoverStyle::prominent, st).outline);
        EXPECT_FALSE(look(HoverStyle::destructive, st).outline);
    }
    EXPECT_FALSE(look(HoverStyle::bordered, idle).fill);
    // The fill is optional and absent at rest, hence the check above. QColor keeps its alpha in an
    // integer channel, so 0.1 does not come back exactly and needs a tolerance.
    EXPECT_NEAR(look(HoverStyle::bordered, hovered).fill->alphaF(), 0.1, 0.01);
    EXPECT_NEAR(look(HoverStyle::bordered, pressed).fill->alphaF(), 0.2, 0.01);
    // Built with the same setAlphaF call and value, so it rounds the same way as the look's colour
    // and can be compared exactly.
    QColor tint80(Qt::darkGreen);
    tint80.setAlphaF(0.8f);
    EXPECT_EQ(*look(HoverStyle::prominent, idle).fill, QColor(Qt::darkGreen));
    EXPECT_EQ(*look(HoverStyle::prominent, pressed).fill, tint80);
    // rgb() leaves the alpha out, so this compares the hue of the fill and says nothing about its
    // opacity.
    EXPECT_EQ(look(HoverStyle::destructive, idle).fill->rgb(), AppPalette::red().light.rgb());

    // Rows: a selected row keeps the accent while hovered.
    EXPECT_EQ(hoverBackgroundFill(true, true, pal), pal.color(QPalette::Highlight));
    EXPECT_NEAR(hoverBackgroundFill(false, true, pal)->alphaF(), 0.15, 0.01);
    EXPECT_FALSE(hoverBackgroundFill(false, false, pal));
}

TEST(ToolbarButtons, LooksFollowTheEditorState)
{
    const QPalette pal = AppPalette::light();
    const QColor green = AppPalette::green().light;
    // The four flags of the state stand, in order, for changes, a valid form, saving in progress
    // and a hint being asked for. The second case has no changes yet stays enabled: it merely
    // loses the green fill for an outline.
    const struct {
        SaveButtonState s;
        bool enabled;
        bool greenFill;
        bool outline;
        QColor content;
        bool spinner;
    } cases[] = {
        {{true, false, false, false}, false, true, false, Qt::white, false},  // changes but not valid
        {{false, true, false, false}, true, false, true, pal.color(QPalette::Highlight), false},
        {{true, true, true, true}, false, true, false, Qt::white, true},  // saving
    };
    for (const auto& c : cases) {
        const ToolbarButtonLook l = saveButtonLook(c.s, false, pal);
        EXPECT_EQ(l.enabled, c.enabled);
        // The fill is tested for presence before it is read, and rgb() ignores alpha, so a
        // translucent green passes as green too.
        EXPECT_EQ(l.fill.has_value() && l.fill->rgb() == green.rgb(), c.greenFill);
        EXPECT_EQ(l.outline.has_value(), c.outline);
        EXPECT_EQ(l.content, c.content);
        EXPECT_EQ(l.spinner, c.spinner);
        // Symbol and spinner exclude each other: the symbol is empty exactly when the spinner
        // takes its place.
        EXPECT_EQ(l.symbol.isEmpty(), c.spinner);
    }
    // The hint is shown whenever asked for, also while saving, in the key map's own text.
    EXPECT_EQ(saveButtonLook({false, true, true, true}, false, pal).hint, KeyMap::hint("editor.save"));
    EXPECT_FALSE(saveButtonLook({false, true, false, false}, false, pal).hint);

    // Here the flags are, in order, editing, saving and hint asked for. Editing turns the button
    // into Back with a chevron; without it the button is Close.
    const ToolbarButtonLook editing = backButtonLook({true, false, true}, false, pal);
    EXPECT_EQ(editing.symbol, QStringLiteral("chevron.left"));
    EXPECT_EQ(editing.hint, KeyMap::hint("editor.close"));
    EXPECT_EQ(editing.toolTip, QStringLiteral("Back (%1)").arg(KeyMap::hint("editor.close")));
    // The hint is asked for here as well, but the Close form carries none, neither as a hint nor
    // in its tooltip.
    const ToolbarButtonLook closing = backButtonLook({false, false, true}, false, pal);
    EXPECT_EQ(closing.symbol, QStringLiteral("xmark"));
    EXPECT_FALSE(closing.hint);
    EXPECT_EQ(closing.toolTip, QStringLiteral("Close"));
    EXPECT_FALSE(backButtonLook({true, true, false}, false, pal).enabled);
    // Passing true as the second argument must give a stronger fill than false for the same state;
    // the exact alpha is left open.
    EXPECT_GT(backButtonLook({true, false, false}, true, pal).fill->alphaF(),
              backButtonLook({true, false, false}, false, pal).fill->alphaF());
}

TEST(MenuItems, RowsNameTheirSectionShortcutInTheKeyMapsText)
{
    for (MenuItem m : allMenuItems) {
        const QString hint = menuItemHint(m);
        EXPECT_EQ(hint, QLatin1Char('[') + KeyMap::hint(menuItemShortcutId(m)) + QLatin1Char(']'));
        EXPECT_EQ(menuItemToolTip(m), menuItemTitle(m) + QLatin1Char(' ') + hint);
        // Qt's digit keys have consecutive codes, so position 1 gives Key_1. This holds for
        // positions up to 9; a tenth section would land on the code after Key_9, which is no
        // digit.
        EXPECT_EQ(KeyMap::designedChord(menuItemShortcutId(m)).key, Qt::Key_0 + menuItemPosition(m));
    }
#ifndef Q_OS_MACOS
    // One literal text pins the format, since the loop above compares helpers with each other. The
    // modifier names differ on macOS, so the check is left out there.
    EXPECT_EQ(menuItemHint(MenuItem::notes), QStringLiteral("[Ctrl+Alt+1]"));
#endif
}

}  // namespace

// The chrome's eyes and send arrow are the detail area's drawings: one of each in the project.
TEST(Symbols, EyesAndTheSendArrowAreTheSharedDrawings)
{
    // A new QImage has undefined pixels. Without the transparent fill, two identical drawings
    // could differ in the area neither of them touches.
    const auto draw = [](auto paint) {
        QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        paint(p);
        return img;
    };
    const QRectF r(2, 2, 20, 20);
    for (const QString name : {"eye", "eye.slash", "arrow.up.circle.fill"}) {
        const QImage chrome = draw([&](QPainter& p) { Symbols::paint(p, r, name, Qt::black); });
        // The last argument must match what Symbols::paint uses for a box of this size, or the
        // images differ. For the 20 pixel box it is max(1.2, 1.667) = 1.667.
        const QImage shared = draw([&](QPainter& p) { TabLook::paintSymbol(p, r, name, Qt::black, std::max(1.2, 20 / 12.0)); });
        EXPECT_EQ(chrome, shared) << name.toStdString();
    }
    // Still two different eyes.
    const QImage open = draw([&](QPainter& p) { Symbols::paint(p, r, QStringLiteral("eye"), Qt::black); });
    // The equalities above would also hold if both routes painted nothing. Two different images
    // prove that at least one eye leaves ink and that the names are told apart.
    const QImage shut = draw([&](QPainter& p) { Symbols::paint(p, r, QStringLiteral("eye.slash"), Qt::black); });
    EXPECT_NE(open, shut);
}
