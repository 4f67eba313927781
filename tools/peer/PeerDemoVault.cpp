/*
 * Builds the demo content as fixed JSON. One function gives an array of three notes and two
 * passwords; the other gives a single command object that carries a second account and its one
 * note. Two local builders give the array's items the same outer fields and put what differs by
 * type under "body". Nothing is kept between calls, so each call returns new values.
 */
#include "PeerDemoVault.h"

#include <QJsonObject>
#include "PeerText.h"

using peer::str;

namespace {

QJsonObject note(const char* id, const char* title, const QString& text, const char* subtype = nullptr)
{
    QJsonObject spec{{str("id"), str(id)},
                     {str("type"), str("note")},
                     {str("form"), str("ak")},
                     {str("title"), str(title)},
                     {str("body"), QJsonObject{{str("note"), text}}}};
    // A plain note has no "subtype" key at all, rather than an empty one.
    if (subtype) spec.insert(str("subtype"), str(subtype));
    return spec;
}

// The address sits beside the title, outside "body"; the user name, password and note go inside
// it.
QJsonObject password(const char* id, const char* title, const char* url, const char* user, const char* pass,
                     const char* notes)
{
    return {{str("id"), str(id)},
            {str("type"), str("password")},
            {str("form"), str("ak")},
            {str("title"), str(title)},
            {str("url"), str(url)},
            {str("body"), QJsonObject{{str("username"), str(user)}, {str("password"), str(pass)}, {str("note"), str(notes)}}}};
}

}  // namespace

QJsonArray PeerDemoVault::specs()
{
    // The spreadsheet's body is the sheet's stored JSON text: one tab, two columns, a total.
    const QString sheet = str(R"json({"activeTabIdx":0,"tabs":[{"data":[["Rent",1200],["Food",420],)json"
                              R"json(["Total",{"f":"=SUM(B1:B2)"}]],"id":"T1","meta":{"colW":[140,100],"cols":2},)json"
                              R"json("name":"Budget"}]})json");
    // The sheet travels in the same "note" field as plain text; only the subtype tells them apart.
    // Its total holds just the formula, which over 1200 and 420 comes to 1620.
    return {
        note("101", "Welcome to Mirvanta", str("# Welcome\n\nThis demo vault lives on the local stand-in server.\n")),
        note("102", "Shopping list", str("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n")),
        note("103", "Monthly budget", sheet, "sheet"),
        password("201", "Example mail", "https://mail.example.com", "demo@example.com", "correct-horse-battery", ""),
        password("202", "Example bank", "https://bank.example.org", "demo", "Tr0ub4dor&3", "Demo only"),
    };
}

QJsonObject PeerDemoVault::secondAccount()
{
    // The local name hides the builder note(), so the spec is written out here, and without a
    // "form" key.
    const QJsonObject note{{str("id"), sharedNoteId},
                           {str("type"), str("note")},
                           {str("title"), str("Trip plan from Robin")},
                           {str("body"), QJsonObject{{str("note"), str("# Trip plan\n\n- Train at 9:40\n- Hotel near the station\n")}}}};
    return {{str("cmd"), str("account_put")},
            {str("safe_id"), secondAccountSafeId},
            {str("nick"), str("Robin")},
            {str("records"), QJsonArray{note}}};
}
