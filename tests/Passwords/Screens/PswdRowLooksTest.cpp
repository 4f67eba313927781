// The rows of the password list as they are painted at the widths the window gives its list
// column: a site's tag chip and its count badge stand side by side.

#include "PswdScreenShownFixture.h"
#include "WidgetChecks.h"

#include "Tabs/TabLook.h"

#include <QApplication>
#include <QTest>

namespace pswdrowlookstest {
namespace {

using namespace pswdscreenstest;

class PswdRowLooksTest : public PswdScreenShownFixture {
protected:
    QJsonArray specs() const override
    {
        QJsonArray out = PswdScreenShownFixture::specs();
        for (int i = 0; i < out.size(); ++i) {
            QJsonObject s = out[i].toObject();
            if (s.value("url").toString().contains(QStringLiteral("example.com"))) s.insert("tags", QJsonArray{"t1"});
            out[i] = s;
        }
        return out;
    }
    void SetUp() override
    {
        PswdScreenShownFixture::SetUp();
        if (HasFatalFailure()) return;
        showScreen();
    }
};

// The leftmost column crossed by the count badge's capsule (a run of its fill colour taller than
// any stroke of text), or -1.
int badgeLeft(const QImage& row, const QColor& capsule)
{
    const auto near = [&](QRgb p) {
        const QColor c = QColor::fromRgb(p);
        return std::abs(c.red() - capsule.red()) <= 2 && std::abs(c.green() - capsule.green()) <= 2 &&
               std::abs(c.blue() - capsule.blue()) <= 2;
    };
    for (int x = 0; x < row.width(); ++x) {
        int run = 0;
        for (int y = 0; y < row.height(); ++y) {
            run = near(row.pixel(x, y)) ? run + 1 : 0;
            if (run >= 8) return x;
        }
    }
    return -1;
}

// The rightmost column where two paintings of a row differ, or -1.
int lastDifference(const QImage& a, const QImage& b)
{
    for (int x = a.width() - 1; x >= 0; --x)
        for (int y = 0; y < a.height(); ++y)
            if (a.pixel(x, y) != b.pixel(x, y)) return x;
    return -1;
}

TEST_F(PswdRowLooksTest, ASitesTagChipAndCountBadgeStandSideBySide)
{
    const int example = groupIndex("example.com");
    ASSERT_GE(example, 0);
    const QModelIndex index = list().model()->index(example, 0);
    // The shortcut hints show while no tab is open; a tab opened takes them away.
    for (const bool hints : {true, false}) {
        if (!hints) vm->openPswd(QStringLiteral("b1"), false);
        QCoreApplication::processEvents();
        ASSERT_EQ(index.data(PswdListModel::shortcutRole).isValid(), hints);
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? QPalette(QColor(45, 45, 48)) : QApplication::style()->standardPalette());
            // From narrower than the window's list column to wider than it.
            for (int width = 170; width <= 420; width += 10) {
                const std::string what = std::to_string(width) + " px" + (hints ? " with hints" : "") + (dark ? ", dark" : "");
                tags->setTags({Tag{"t1", "Banking", "#30A46C", 0}});
                const QImage tagged = mvtest::paintedRow(&list(), index, width);
                tags->setTags({});
                const QImage plain = mvtest::paintedRow(&list(), index, width);
                const QColor card = TabLook::controlBackground(&list());
                const QColor capsule = TabLook::blend(card, TabLook::primary(&list()), 0.55 * 0.15);
                const int badge = badgeLeft(plain, capsule);
                ASSERT_GT(badge, 0) << what;
                const int chipEnd = lastDifference(tagged, plain);
                EXPECT_LT(chipEnd, badge - 1) << "the chip runs under the count badge at " << what;
                if (width >= 300) {
                    EXPECT_GE(chipEnd, 0) << "no chip at " << what;
                }
            }
        }
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
}

}  // namespace
}  // namespace pswdrowlookstest
