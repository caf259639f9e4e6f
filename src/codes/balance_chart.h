#pragma once
// The balance chart beside the statement list: the balance after each change over time as a step line, each
// change as a marker, and a tip with the row's time, amounts and description when the mouse rests on a marker.
// It shows the same entries as the list, set by the same refresh.
#include <QtCharts/QChartView>
#include <string>
#include <vector>

#include "codes/statement_model.h"
#include "codes/statement_view.h"

QT_BEGIN_NAMESPACE
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace qmesh::codes {

class BalanceChart : public QChartView {
    Q_OBJECT
public:
    explicit BalanceChart(QWidget* parent = nullptr);

    /// Shows `entries` with their chart points (BalancePoints of the same entries); null empties the chart.
    void SetEntries(StatementEntries entries, std::vector<BalancePoint> points);

    /// Markers on the chart: one per row with a date-time and a numeric balance after.
    int MarkerCount() const;
    /// Points of the step line.
    int StepPointCount() const;
    /// The tip for the mouse at `position` (view coordinates); empty when no marker is near.
    std::string TipAt(const QPoint& position) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    /// The x value (milliseconds since the epoch) of an OLE date; civil times read as local time.
    double ChartX(double oleDate) const;

    QLineSeries* m_steps = nullptr;
    QLineSeries* m_markers = nullptr;  // drawn as markers only (a light marker, no line)
    QDateTimeAxis* m_timeAxis = nullptr;
    QValueAxis* m_balanceAxis = nullptr;
    StatementEntries m_entries;
    std::vector<BalancePoint> m_points;
    double m_localOffsetMs = 0.0;  // local time minus UTC, taken at the first point
};

}  // namespace qmesh::codes
