// How a CSV row of each source becomes a candidate, and which text the user sees for each kind
// of reader failure.

#include "Import/ImportErrors.h"
#include "Import/Screens/ImportVM.h"

#include <gtest/gtest.h>

namespace {

// One row of a CSV export and the item it should become. The text fields count only when `maps` is
// true, so a row that must be dropped leaves them at their defaults.
struct RowCase {
    const char* name;
    ImportSource source;
    // The fields are already split and stand in the source's own column order: a Firefox row
    // starts with the link, the other sources' rows with the title.
    QStringList row;
    bool maps;
    QString title = {}, url = {}, username = {}, password = {}, notes = {};
};

TEST(ImportRows, EachSourceMapsItsColumns)
{
    const QList<RowCase> cases{
        {"firefox titles by the site label, www dropped", ImportSource::firefox,
         {"https://www.shop.example/a", "olive", "pw", "realm"}, true, "shop", "shop.example", "olive", "pw", ""},
        {"firefox needs three fields", ImportSource::firefox, {"https://shop.example", "olive"}, false},
        {"chrome blank name takes the site label", ImportSource::chrome, {"   ", "https://news.example.org", "r", "p"},
         true, "news", "news.example.org", "r", "p", ""},
        {"chrome keeps a name's surrounding spaces", ImportSource::chrome, {" Bank ", "bank.example", "u", "p", "n"},
         true, " Bank ", "bank.example", "u", "p", "n"},
        {"safari with four fields has no notes", ImportSource::safari, {"T", "https://t.example", "u", "p"}, true, "T",
         "t.example", "u", "p", ""},
        {"safari with five fields takes notes", ImportSource::safari, {"T", "https://t.example", "u", "p", "note", "otp"},
         true, "T", "t.example", "u", "p", "note"},
        {"an unreadable link stays as typed", ImportSource::generic, {"", " not a.link ", "u", "p"}, true, " not a",
         " not a.link ", "u", "p", ""},
        {"a row of three fields is dropped", ImportSource::onePassword, {"T", "https://t.example", "u"}, false},
        {"empty user name and password still map", ImportSource::generic, {"T", "t.example", "", ""}, true, "T",
         "t.example", "", "", ""},
        {"keepass is never read as CSV", ImportSource::keepass, {"T", "https://t.example", "u", "p"}, false},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ImportItem> item = ImportRows::itemFromCsvRow(c.row, c.source);
        // A mismatch ends the whole test here, so the checks below never dereference an empty
        // optional.
        ASSERT_EQ(item.has_value(), c.maps);
        if (!item) continue;
        EXPECT_EQ(item->title, c.title);
        EXPECT_EQ(item->url, c.url);
        EXPECT_EQ(item->username, c.username);
        EXPECT_EQ(item->password, c.password);
        EXPECT_EQ(item->notes, c.notes);
        // Whatever its source, a mapped row starts out selected, not marked as a duplicate and
        // without tags.
        EXPECT_TRUE(item->isSelected);
        EXPECT_FALSE(item->isDuplicate);
        EXPECT_TRUE(item->tags.isEmpty());
    }
    // Every item gets an id of its own.
    EXPECT_NE(ImportRows::itemFromCsvRow({"a", "b", "c", "d"}, ImportSource::generic)->id,
              ImportRows::itemFromCsvRow({"a", "b", "c", "d"}, ImportSource::generic)->id);
}

TEST(ImportRows, SourcesInScreenOrderWithExactNames)
{
    QStringList names;
    for (ImportSource s : ImportSources::all()) {
        names << ImportSources::rawValue(s);
        // The raw name must lead back to the same source; a name that is not recognised gives an
        // empty optional, which fails here too.
        EXPECT_EQ(ImportSources::fromRawValue(ImportSources::rawValue(s)), std::optional<ImportSource>(s));
        EXPECT_FALSE(ImportSources::instructions(s).isEmpty());
    }
    EXPECT_EQ(names, QStringList({"Chrome", "Firefox", "Safari", "1Password", "KeePass", "Generic CSV"}));
    // The lookup is case-sensitive: "Chrome" is found, "chrome" is not.
    EXPECT_EQ(ImportSources::fromRawValue("chrome"), std::nullopt);
}

TEST(ImportRows, ReaderFailuresShowFixedTexts)
{
    struct Case {
        const char* name;
        // An exception pointer keeps the concrete type of the error, so one table can hold errors
        // of unrelated classes.
        std::exception_ptr error;
        QString text;
    };
    // The first error carries a message about a row limit, which must not reach the user. Where
    // the expected text is taken from the error itself, its own description has to pass through
    // unchanged.
    const QList<Case> cases{
        {"a size limit, whatever its message", std::make_exception_ptr(KdbxSizeError::tooLarge("行數超過上限 200000")),
         "This file is too large to import"},
        {"a wrong password", std::make_exception_ptr(KdbxErr::wrongPswd()), "Wrong master password"},
        {"a costly key derivation", std::make_exception_ptr(KdbxErr::kdfTooExpensive()),
         "This KDBX file uses key-derivation settings that are too demanding to import safely"},
        {"the reader's own size error", std::make_exception_ptr(KdbxErr::tooLarge()), "This file is too large to import"},
        {"another reader error", std::make_exception_ptr(KdbxErr::invalidSignature()),
         KdbxErr::invalidSignature().errorDescription()},
        {"a corrupt file", std::make_exception_ptr(ImportFileError::corruptFile()),
         ImportFileError::corruptFile().description()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportVM::importErrorText(c.error), c.text);
    }
}

}  // namespace
