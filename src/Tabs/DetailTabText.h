#pragma once

#include <QCoreApplication>
#include <QString>

// The detail tab's own texts, all translated in one context.
inline QString detailTabText(const char* text)
{
    return QCoreApplication::translate("DetailTab", text);
}
