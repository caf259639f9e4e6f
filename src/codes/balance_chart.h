#pragma once
// The balance chart beside the statement list: the balance after each change over time as a step line, each
// change as a marker, and a tip with the row's time, amounts and description when the mouse rests on a marker.
// It shows the same entries as the list, set by the same refresh. Without points to draw (nothing fetched yet, a
// fetch on its way, an empty statement) it shows a short hint in place of the axes.
//
// Qt Charts lays every point of a series out as a path of its own, which a statement of 100,000 rows cannot
// afford: the step line's series holds the line as drawn at the plot's width (each pixel column's first, lowest,
// highest and last point; laid out again when the plot is resized), and the markers, one per row, are painted by
// a layer of the chart that maps them to pixels itself.
#include <QtCharts/QChartView>
#include <string>
#include <string_view>
#include <vector>

#include "codes/statement_model.h"
#include "codes/statement_view.h"

QT_BEGIN_NAMESPACE
class QDateTimeAxis;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace qmesh::codes {

class MarkerLayer;

class BalanceChart : public QChartView {
    Q_OBJECT
public:
    explicit BalanceChart(QWidget* parent = nullptr);

    /// Shows `entries` with their chart points (BalancePoints of the same entries); null empties the chart.
    void SetEntries(StatementEntries entries, std::vector<BalancePoint> points);
    /// Empties the chart and says that a statement is on its way.
    void ShowLoading();
    /// The hint shown instead of the axes; empty while the chart draws points.
    std::string Hint() const { return m_hintText; }

    /// Markers on the chart: one per row with a date-time and a numeric balance after.
    int MarkerCount() const;
    /// Points of the step line as the series holds it (reduced to the plot's width for large statements).
    int StepPointCount() const;
    /// The tip for the mouse at `position` (view coordinates); empty when no marker is near.
    std::string TipAt(const QPoint& position) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    /// The x value (milliseconds since the epoch) of an OLE date; civil times read as local time.
    double ChartX(double oleDate) const;
    /// Hands the step line, reduced to the plot's width, to its series.
    void LayOutSteps();
    /// Shows `hint` in the middle of the plot with the axes hidden; an empty hint shows the axes again.
    void ShowHint(std::string_view hint);
    void PlaceHint();

    QLineSeries* m_steps = nullptr;
    MarkerLayer* m_markers = nullptr;
    QDateTimeAxis* m_timeAxis = nullptr;
    QValueAxis* m_balanceAxis = nullptr;
    QGraphicsSimpleTextItem* m_hint = nullptr;
    std::string m_hintText;
    StatementEntries m_entries;
    std::vector<BalancePoint> m_points;
    std::vector<ChartXY> m_stepLine;  // x in chart units (milliseconds)
    double m_localOffsetMs = 0.0;     // local time minus UTC, taken at the first point
};

}  // namespace qmesh::codes
