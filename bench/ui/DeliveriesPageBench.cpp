// The Deliveries page opening on a ledger, offscreen.
//   bench_deliveries_page LEDGER [--times N] [--outcome TEXT]
// Opens the page N times (default 9) on LEDGER, each time until its first
// page of entries is shown (the window exposed and painted), and prints the
// median and the slowest as "page open: MEDIAN ms (slowest SLOWEST ms)". With
// --outcome, the time of choosing that outcome in the filter once it is open
// ("filter: ...") instead.
// bench_delivery_ledger runs it on the ledger it fills and prints its figure
// beside the full scan of the same table. Never fails on a time.

#include "ui/DeliveriesPage.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const qsizetype timesAt = args.indexOf(QStringLiteral("--times"));
    const int times = timesAt > 0 ? args.value(timesAt + 1).toInt() : 9;
    const qsizetype outcomeAt = args.indexOf(QStringLiteral("--outcome"));
    const QString outcome = outcomeAt > 0 ? args.value(outcomeAt + 1) : QString();
    std::vector<double> opened;
    qsizetype rows = 0;
    for (int i = 0; i < std::max(times, 1); ++i) {
        QElapsedTimer timer;
        timer.start();
        quillon::ui::DeliveriesPage page(args[1]);
        page.show();
        if (!QTest::qWaitForWindowExposed(&page))
            return 1;
        app.processEvents();
        if (!outcome.isEmpty()) {
            auto* filter = page.findChild<QComboBox*>(QStringLiteral("Cmb_Outcome"));
            const int index = filter ? filter->findText(outcome) : -1;
            if (index < 0)
                return 2;
            timer.restart();
            filter->setCurrentIndex(index);
            app.processEvents();
        }
        opened.push_back(double(timer.nsecsElapsed()) / 1e6);
        rows = page.findChild<QTableWidget*>(QStringLiteral("Tbl_Deliveries"))->rowCount();
    }
    std::sort(opened.begin(), opened.end());
    std::printf("%s: %.2f ms (slowest %.2f ms; %lld rows shown)\n",
                outcome.isEmpty() ? "page open" : "filter", opened[opened.size() / 2],
                opened.back(), static_cast<long long>(rows));
    return 0;
}
