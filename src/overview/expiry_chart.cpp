/*
 * Draws the expiring lines per day as a bar chart with a caption. The constructor builds the chart
 * once, with empty bars and fixed day labels; each SetData call then replaces the caption and the
 * bar values and fits the count axis to the highest bar. ShownCounts and Caption read back from
 * the widgets, so they report what is displayed.
 */
#include "overview/expiry_chart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "overview/expiring_lines.h"
#include "shell/controls.h"
#include "support/date_time.h"

namespace qmesh::overview {
namespace {

// The top of the count axis and its tick count: whole numbers on every tick (1, 2 or 5 times a power of ten
// apart), at most 10 steps.
std::pair<int64_t, int> CountScale(int64_t most) {
    constexpr int64_t kFactors[] = {1, 2, 5};
    // At least 1, so that a chart without lines still gets an axis from 0 to 1 with two ticks.
    const int64_t top = std::max<int64_t>(most, 1);
    int64_t step = 1;
    // The step grows until ten of them reach the highest count. For 37 it goes 1, 2, 5; rounding
    // up gives 8 steps, so the top is 40 with 9 ticks, one more than the steps because both ends
    // carry one.
    for (int i = 1; top > 10 * step; ++i) {
        int64_t power = 1;
        for (int k = 0; k < i / 3; ++k) power *= 10;
        step = kFactors[i % 3] * power;  // 2, 5, 10, 20, 50, 100, ...
    }
    const int64_t steps = (top + step - 1) / step;
    return {steps * step, static_cast<int>(steps) + 1};
}

}  // namespace

std::string ExpiryChartCaption(const ExpiryChartData& data) {
    // The int64_t start value makes the sum run in 64 bits; a plain 0 would add up in int.
    const int64_t total = std::accumulate(data.counts.begin(), data.counts.end(), int64_t{0});
    return "线路服务器：" + data.range + "    服务器时间：" + support::FormatSlashDate(data.serverNow) + " " +
           support::FormatClockTime(data.serverNow) + "    此后" + std::to_string(data.counts.size()) + "天内到期：" +
           std::to_string(total) + " 条（每根柱为24小时）";
}

ExpiryChartWindow::ExpiryChartWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("到期分布窗口"));
    setWindowTitle(QStringLiteral("到期分布"));
    m_caption = shell::MakeLabel("到期分布_说明", "");
    m_caption->setWordWrap(true);

    m_bars = new QBarSet(QStringLiteral("到期线路数"));
    auto* series = new QBarSeries;
    // Ownership passes along: the series takes the bar set, the chart takes the series and axes,
    // the view takes the chart, and the layout puts the view under this window. The members are
    // therefore plain pointers that are not deleted here.
    series->append(m_bars);
    series->setLabelsVisible(true);
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("未来%1天每天到期的线路数").arg(kExpiryChartDays));
    chart->addSeries(series);
    chart->legend()->hide();
    auto* dayAxis = new QBarCategoryAxis;
    // Labels start at 1 while the counts start at index 0, so counts[0] stands over "1".
    for (int day = 1; day <= kExpiryChartDays; ++day) dayAxis->append(QString::number(day));
    dayAxis->setTitleText(QStringLiteral("第几天（自服务器时间起）"));
    chart->addAxis(dayAxis, Qt::AlignBottom);
    // An axis must belong to the chart before a series can be attached to it, hence addAxis first.
    series->attachAxis(dayAxis);
    m_countAxis = new QValueAxis;
    m_countAxis->setLabelFormat(QStringLiteral("%d"));
    m_countAxis->setTitleText(QStringLiteral("线路数"));
    chart->addAxis(m_countAxis, Qt::AlignLeft);
    series->attachAxis(m_countAxis);

    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_caption);
    layout->addWidget(view, 1);
    resize(760, 420);
}

void ExpiryChartWindow::SetData(const ExpiryChartData& data) {
    m_caption->setText(shell::Q(ExpiryChartCaption(data)));
    // append adds to the values already there, so the old bars go first; otherwise a second query
    // would extend the first one's.
    m_bars->remove(0, m_bars->count());
    QList<qreal> values;
    for (int64_t count : data.counts) values.append(static_cast<qreal>(count));
    m_bars->append(values);
    // max_element returns the end iterator for an empty range, which must not be dereferenced.
    const int64_t most = data.counts.empty() ? 0 : *std::max_element(data.counts.begin(), data.counts.end());
    const auto [top, ticks] = CountScale(most);
    m_countAxis->setRange(0, static_cast<qreal>(top));
    m_countAxis->setTickCount(ticks);
}

std::vector<int64_t> ExpiryChartWindow::ShownCounts() const {
    std::vector<int64_t> counts;
    for (int i = 0; i < m_bars->count(); ++i) counts.push_back(static_cast<int64_t>(std::llround(m_bars->at(i))));
    return counts;
}

QString ExpiryChartWindow::Caption() const { return m_caption->text(); }

}  // namespace qmesh::overview
