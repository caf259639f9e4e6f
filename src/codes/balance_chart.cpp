/*
 * Draws a balance over time as a step line with a marker on each point, and shows a tip for the
 * point near the mouse. SetEntries is the entry: it converts OLE dates to milliseconds since 1970,
 * sets the axis ranges, has LayOutSteps thin the line to the plot's width and hands the points to
 * the marker layer. When the plot area changes, the line is thinned again from the full data and
 * the markers and hint are placed anew. TipAt goes the opposite way, from a pixel to a date and
 * balance. A null entries pointer means not loaded, which gets a different hint from a loaded but
 * empty statement.
 */
#include "codes/balance_chart.h"

#include <QDateTime>
#include <QGraphicsItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "shell/controls.h"
#include "support/date_time.h"

namespace qmesh::codes {
namespace {

constexpr double kUnixEpochOle = 25569.0;  // 1970-01-01 as an OLE date
constexpr double kMsPerDay = 86400000.0;
constexpr double kHoverRadius = 8.0;  // pixels
constexpr int kMarkerSize = 7;        // pixels

// A filled circle in `color`.
QImage MarkerImage(const QColor& color) {
    QImage image(kMarkerSize, kMarkerSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The half-pixel inset puts the circle between 0.5 and 6.5 in the 7-pixel image, so its
    // smoothed edge is not cut off.
    painter.drawEllipse(QRectF(0.5, 0.5, kMarkerSize - 1, kMarkerSize - 1));
    return image;
}

}  // namespace

/// Paints one marker per point over the plot area, mapping chart values to pixels linearly (both axes are
/// linear); a marker that would land on the pixel of one already painted is skipped.
class MarkerLayer : public QGraphicsItem {
public:
    // Being a child item of the chart, the layer is owned by it and paints in its coordinates, the
    // ones plotArea and mapToPosition use.
    MarkerLayer(QChart* chart, QLineSeries* reference)
        : QGraphicsItem(chart), m_chart(chart), m_reference(reference), m_image(MarkerImage(QColor(0xe6, 0x61, 0x00))) {
        setZValue(10);
    }

    void SetPoints(std::vector<ChartXY> points) {
        m_points = std::move(points);
        PlotAreaChanged();
    }
    size_t Count() const { return m_points.size(); }

    void PlotAreaChanged() {
        // Qt requires this call before the value behind boundingRect changes; otherwise the scene
        // keeps a stale area and may leave remains on screen.
        prepareGeometryChange();
        // One marker size wider than the plot, so that markers centred on its edge are painted
        // whole. The clip in paint uses the same margin.
        m_rect = m_chart->plotArea().adjusted(-kMarkerSize, -kMarkerSize, kMarkerSize, kMarkerSize);
        update();
    }

    QRectF boundingRect() const override { return m_rect; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (m_points.empty()) return;
        const QRectF plot = m_chart->plotArea();
        const QPointF origin = m_chart->mapToPosition(QPointF(0, 0), m_reference);
        // Pixels per chart unit on each axis. The y part is negative, since balances grow upwards
        // and pixel rows downwards.
        const QPointF unit = m_chart->mapToPosition(QPointF(1, 1), m_reference) - origin;
        // Chart x values are large (milliseconds since 1970): map relative to the first point for precision.
        const ChartXY base = m_points.front();
        const QPointF basePosition = m_chart->mapToPosition(QPointF(base.x, base.y), m_reference);
        // The extra column gives the far edge a cell of its own: a plot 300 pixels wide has
        // columns 0 to 300.
        const int width = std::max(1, static_cast<int>(std::ceil(plot.width())) + 1);
        const int height = std::max(1, static_cast<int>(std::ceil(plot.height())) + 1);
        std::vector<bool> painted(static_cast<size_t>(width) * static_cast<size_t>(height));
        painter->save();
        painter->setClipRect(plot.adjusted(-kMarkerSize, -kMarkerSize, kMarkerSize, kMarkerSize));
        for (const ChartXY& p : m_points) {
            const double px = basePosition.x() + (p.x - base.x) * unit.x();
            const double py = basePosition.y() + (p.y - base.y) * unit.y();
            const int column = static_cast<int>(px - plot.left());
            const int row = static_cast<int>(py - plot.top());
            // Skips markers whose centre is off the plot, and keeps the index into `painted`
            // within bounds.
            if (column < 0 || row < 0 || column >= width || row >= height) continue;
            const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
            // However many points fall on one pixel, the image is drawn there once, so the number
            // of draws is bounded by the plot's size and not by the statement's.
            if (painted[cell]) continue;
            painted[cell] = true;
            painter->drawImage(QPointF(px - kMarkerSize / 2.0, py - kMarkerSize / 2.0), m_image);
        }
        painter->restore();
    }

private:
    QChart* m_chart;
    QLineSeries* m_reference;  // the series whose axes the markers share
    QImage m_image;
    // In chart units, milliseconds and balance, so a resize needs no new points.
    std::vector<ChartXY> m_points;
    QRectF m_rect;
};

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
    chart->addSeries(m_steps);

    m_timeAxis = new QDateTimeAxis(chart);
    m_timeAxis->setFormat(QStringLiteral("yyyy/M/d hh:mm"));
    m_timeAxis->setTickCount(5);
    m_balanceAxis = new QValueAxis(chart);
    m_balanceAxis->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_balanceAxis, Qt::AlignLeft);
    // An axis can be attached only once both it and the series belong to the chart, hence the
    // order of the calls above.
    m_steps->attachAxis(m_timeAxis);
    m_steps->attachAxis(m_balanceAxis);
    setChart(chart);

    m_markers = new MarkerLayer(chart, m_steps);
    m_hint = new QGraphicsSimpleTextItem(chart);
    m_hint->setZValue(11);
    m_hint->setBrush(palette().color(QPalette::PlaceholderText));
    // Connected after the markers and the hint exist, because the handler uses both. The line
    // depends on the width in pixels, so it has to be laid out again here.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        LayOutSteps();
        m_markers->PlotAreaChanged();
        PlaceHint();
    });
    // Starts in the not-loaded state; it uses the axes, the series, the markers and the hint, so
    // it comes last.
    SetEntries(nullptr, {});
}

void BalanceChart::ShowLoading() {
    SetEntries(nullptr, {});
    // Has to come second: SetEntries shows the not-loaded hint, which this replaces.
    ShowHint(kChartLoadingHint);
}

// An empty hint means there are points to draw: it hides the text and brings the axes back.
void BalanceChart::ShowHint(std::string_view hint) {
    m_hintText = std::string(hint);
    const bool drawing = hint.empty();
    // Axes over no data would read from 1970 or from an arbitrary day: they show only with points.
    m_timeAxis->setVisible(drawing);
    m_balanceAxis->setVisible(drawing);
    m_hint->setText(shell::Q(hint));
    m_hint->setVisible(!drawing);
    PlaceHint();
}

void BalanceChart::PlaceHint() {
    // Before the first layout the plot area may be empty; the hint is then centred on the whole
    // chart.
    const QRectF area = chart()->plotArea().isEmpty() ? chart()->rect() : chart()->plotArea();
    const QRectF text = m_hint->boundingRect();
    m_hint->setPos(area.center() - QPointF(text.width() / 2, text.height() / 2));
}

// The time axis labels instants in local time, so the offset is taken off to make the labels read
// as the stored clock time. With an offset of 8 hours (28800000 ms), 25570.5 gives 129600000 -
// 28800000 = 100800000, which is 04:00 UTC and is labelled 12:00.
double BalanceChart::ChartX(double oleDate) const {
    return (oleDate - kUnixEpochOle) * kMsPerDay - m_localOffsetMs;
}

void BalanceChart::SetEntries(StatementEntries entries, std::vector<BalancePoint> points) {
    m_entries = std::move(entries);
    // Points without entries are dropped, so a non-empty m_points implies entries for TipAt to
    // read.
    m_points = m_entries ? std::move(points) : std::vector<BalancePoint>();
    m_localOffsetMs = 0.0;
    if (!m_points.empty()) {
        const support::CivilDateTime first = support::CivilFromOleDate(m_points.front().time);
        const QDateTime local(QDate(first.year, first.month, first.day), QTime(first.hour, first.minute, first.second));
        // The offset at the first point serves the whole chart, which keeps ChartX linear and lets
        // TipAt invert it. It has to be set before the first ChartX call below.
        m_localOffsetMs = local.isValid() ? local.offsetFromUtc() * 1000.0 : 0.0;
    }

    std::vector<ChartXY> markers;
    markers.reserve(m_points.size());
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (size_t i = 0; i < m_points.size(); ++i) {
        const double x = ChartX(m_points[i].time);
        const double y = m_points[i].balance;
        markers.push_back({x, y});
        minX = i ? std::min(minX, x) : x;
        maxX = i ? std::max(maxX, x) : x;
        minY = i ? std::min(minY, y) : y;
        maxY = i ? std::max(maxY, y) : y;
    }
    m_stepLine = BalanceStepLine(m_points);
    // The step line is built from OLE dates, then converted in place with the same function as the
    // markers, so both coincide.
    for (ChartXY& p : m_stepLine) p.x = ChartX(p.x);
    if (m_points.empty()) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        minX = now - kMsPerDay;
        maxX = now;
        maxY = 1;
    }
    // Some room around the points, so that single points and flat lines still show.
    const double padX = std::max((maxX - minX) * 0.02, 60000.0);
    // Balances from 100 to 300 get 10 on either side; a single point at 50 gets the minimum of 1
    // and an axis from 49 to 51. The minimum for time is one minute.
    const double padY = std::max((maxY - minY) * 0.05, 1.0);
    m_steps->clear();  // a range change lays the old points out again: none
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minX - padX)),
                         QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(maxX + padX)));
    m_balanceAxis->setRange(minY - padY, maxY + padY);
    // Called directly because new ranges need not change the plot area, and then the handler would
    // not run.
    LayOutSteps();
    m_markers->SetPoints(std::move(markers));
    if (m_points.empty()) {
        ShowHint(m_entries ? kChartEmptyHint : kChartNotLoadedHint);
    } else {
        ShowHint({});
    }
}

void BalanceChart::LayOutSteps() {
    const double x0 = static_cast<double>(m_timeAxis->min().toMSecsSinceEpoch());
    const double x1 = static_cast<double>(m_timeAxis->max().toMSecsSinceEpoch());
    // At least one column, since the plot has no width before it is laid out.
    const int columns = std::max(1, static_cast<int>(chart()->plotArea().width()));
    const std::vector<ChartXY> reduced = ReducePolyline(m_stepLine, x0, x1, columns);
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(reduced.size()));
    for (const ChartXY& p : reduced) points.append(QPointF(p.x, p.y));
    // Swaps all points in one step, so the chart does not update for each point.
    m_steps->replace(points);
}

int BalanceChart::MarkerCount() const { return static_cast<int>(m_markers->Count()); }

// Counts the points left after thinning, so it can change with the width of the plot, unlike
// MarkerCount.
int BalanceChart::StepPointCount() const { return static_cast<int>(m_steps->count()); }

std::string BalanceChart::TipAt(const QPoint& position) const {
    if (m_points.empty() || !m_entries) return {};
    const QRectF plot = chart()->plotArea();
    // The mouse position goes from the view to the scene and then to the chart, whose coordinates
    // plotArea uses.
    const QPointF chartPosition = chart()->mapFromScene(mapToScene(position));
    if (!plot.contains(chartPosition)) return {};
    const QPointF value = chart()->mapToValue(chartPosition, m_steps);
    const double xRangeDays =
        (m_timeAxis->max().toMSecsSinceEpoch() - m_timeAxis->min().toMSecsSinceEpoch()) / kMsPerDay;
    const double yRange = m_balanceAxis->max() - m_balanceAxis->min();
    if (xRangeDays <= 0 || yRange <= 0) return {};
    // The inverse of ChartX: the offset is added back before the change to days.
    const double oleX = (value.x() + m_localOffsetMs) / kMsPerDay + kUnixEpochOle;
    const auto nearest =
        NearestPoint(m_points, oleX, value.y(), plot.width() / xRangeDays, plot.height() / yRange, kHoverRadius);
    if (!nearest) return {};
    // A point's `row` indexes the entries, so SetEntries has to be given points made from those
    // same entries.
    const size_t row = m_points[*nearest].row;
    return BalancePointTip((*m_entries)[row], row);
}

// Arrives without a pressed button thanks to the mouse tracking set in the constructor. The base
// class still gets the event afterwards.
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
