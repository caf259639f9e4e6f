#include "codes/balance_chart.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QMouseEvent>
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "shell/controls.h"
#include "support/date_time.h"

namespace qmesh::codes {
namespace {

constexpr double kUnixEpochOle = 25569.0;  // 1970-01-01 as an OLE date
constexpr double kMsPerDay = 86400000.0;
constexpr double kHoverRadius = 8.0;  // pixels

// A filled circle of 7 pixels in `color`.
QImage MarkerImage(const QColor& color) {
    QImage image(7, 7, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0.5, 0.5, 6, 6));
    return image;
}

}  // namespace

BalanceChart::BalanceChart(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("余额变化图"));
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);

    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_steps = new QLineSeries(chart);
    m_steps->setName(QStringLiteral("余额"));
    m_steps->setColor(QColor(0x1a, 0x5f, 0xb4));
    // A scatter series makes one graphics item per point, which a statement of 100,000 rows cannot afford; a
    // line series without its line paints one small image per point instead.
    m_markers = new QLineSeries(chart);
    m_markers->setName(QStringLiteral("变动"));
    m_markers->setPen(QPen(Qt::NoPen));
    m_markers->setLightMarker(MarkerImage(QColor(0xe6, 0x61, 0x00)));
    chart->addSeries(m_steps);
    chart->addSeries(m_markers);

    m_timeAxis = new QDateTimeAxis(chart);
    m_timeAxis->setFormat(QStringLiteral("yyyy/M/d hh:mm"));
    m_timeAxis->setTickCount(5);
    m_balanceAxis = new QValueAxis(chart);
    m_balanceAxis->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_balanceAxis, Qt::AlignLeft);
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(m_steps), static_cast<QAbstractSeries*>(m_markers)}) {
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_balanceAxis);
    }
    setChart(chart);
}

double BalanceChart::ChartX(double oleDate) const {
    return (oleDate - kUnixEpochOle) * kMsPerDay - m_localOffsetMs;
}

void BalanceChart::SetEntries(StatementEntries entries, std::vector<BalancePoint> points) {
    m_entries = std::move(entries);
    m_points = m_entries ? std::move(points) : std::vector<BalancePoint>();
    if (!m_points.empty()) {
        const support::CivilDateTime first = support::CivilFromOleDate(m_points.front().time);
        const QDateTime local(QDate(first.year, first.month, first.day), QTime(first.hour, first.minute, first.second));
        m_localOffsetMs = local.isValid() ? local.offsetFromUtc() * 1000.0 : 0.0;
    }

    // The step line holds the balance until the next change: a point at each change's time with the balance
    // before it, then one with the balance after it.
    QList<QPointF> steps;
    QList<QPointF> markers;
    steps.reserve(static_cast<qsizetype>(m_points.size() * 2));
    markers.reserve(static_cast<qsizetype>(m_points.size()));
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (size_t i = 0; i < m_points.size(); ++i) {
        const double x = ChartX(m_points[i].time);
        const double y = m_points[i].balance;
        if (i > 0) steps.append(QPointF(x, steps.back().y()));
        steps.append(QPointF(x, y));
        markers.append(QPointF(x, y));
        minX = i ? std::min(minX, x) : x;
        maxX = i ? std::max(maxX, x) : x;
        minY = i ? std::min(minY, y) : y;
        maxY = i ? std::max(maxY, y) : y;
    }
    if (m_points.empty()) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        minX = now - kMsPerDay;
        maxX = now;
        maxY = 1;
    }
    // Each change of a range or of the points lays the series out anew: empty them, set the ranges, then
    // hand over the points, so that a large statement is laid out once.
    m_steps->clear();
    m_markers->clear();
    // Some room around the points, so that single points and flat lines still show.
    const double padX = std::max((maxX - minX) * 0.02, 60000.0);
    const double padY = std::max((maxY - minY) * 0.05, 1.0);
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minX - padX)),
                         QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(maxX + padX)));
    m_balanceAxis->setRange(minY - padY, maxY + padY);
    m_steps->replace(steps);
    m_markers->replace(markers);
}

int BalanceChart::MarkerCount() const { return static_cast<int>(m_markers->count()); }

int BalanceChart::StepPointCount() const { return static_cast<int>(m_steps->count()); }

std::string BalanceChart::TipAt(const QPoint& position) const {
    if (m_points.empty() || !m_entries) return {};
    const QRectF plot = chart()->plotArea();
    const QPointF scenePosition = mapToScene(position);
    const QPointF chartPosition = chart()->mapFromScene(scenePosition);
    if (!plot.contains(chartPosition)) return {};
    const QPointF value = chart()->mapToValue(chartPosition, m_markers);
    const double xRangeDays =
        (m_timeAxis->max().toMSecsSinceEpoch() - m_timeAxis->min().toMSecsSinceEpoch()) / kMsPerDay;
    const double yRange = m_balanceAxis->max() - m_balanceAxis->min();
    if (xRangeDays <= 0 || yRange <= 0) return {};
    const double oleX = (value.x() + m_localOffsetMs) / kMsPerDay + kUnixEpochOle;
    const auto nearest =
        NearestPoint(m_points, oleX, value.y(), plot.width() / xRangeDays, plot.height() / yRange, kHoverRadius);
    if (!nearest) return {};
    const size_t row = m_points[*nearest].row;
    return BalancePointTip((*m_entries)[row], row);
}

void BalanceChart::mouseMoveEvent(QMouseEvent* event) {
    const std::string tip = TipAt(event->position().toPoint());
    if (tip.empty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), shell::Q(tip), this);
    }
    QChartView::mouseMoveEvent(event);
}

}  // namespace qmesh::codes
