#pragma once

// The floor of the list-filter benchmarks: a plain QListView over one text per row, filtered by
// substring (case-insensitive) through a QSortFilterProxyModel, painted after every keystroke.

#include <QApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QStringListModel>

#include <benchmark/benchmark.h>

struct PlainListFilterRig {
    explicit PlainListFilterRig(const QStringList& texts)
    {
        source.setStringList(texts);
        proxy.setSourceModel(&source);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        view.setModel(&proxy);
        view.setUniformItemSizes(true);
        view.resize(280, 700);
        view.show();
        QCoreApplication::processEvents();
    }
    QStringListModel source;
    QSortFilterProxyModel proxy;
    QListView view;
};

// Types the keystrokes one by one per iteration; the rows left for `counted` are reported.
inline void runPlainListFilter(benchmark::State& state, PlainListFilterRig& r, const QStringList& keystrokes,
                               const QString& counted)
{
    for (auto _ : state) {
        for (const QString& q : keystrokes) {
            r.proxy.setFilterFixedString(q);
            r.view.viewport()->repaint();
            benchmark::DoNotOptimize(r.proxy.rowCount());
        }
    }
    r.proxy.setFilterFixedString(counted);
    state.counters["rows"] = double(r.proxy.rowCount());
}
