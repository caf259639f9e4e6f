#pragma once
// The chart of lines expiring per day over the next 30 days: a small window of the 总览 page, filled by the
// "即将到期" query. Day 1 is the first 24 hours after the central server's clock, day 2 the next 24, and so on.
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QBarSet;
class QLabel;
class QValueAxis;

namespace qmesh::overview {

/// What the chart shows: the lines of one range per day, counted from one reading of the server's clock.
struct ExpiryChartData {
    std::vector<int64_t> counts;  // one per day
    std::string range;            // the text of 服务器列表_组合框 the query ran with
    double serverNow = 0;         // OLE date
};

class ExpiryChartWindow : public QWidget {
    Q_OBJECT
public:
    /// A window of its own, owned by `parent` (it goes with the page).
    explicit ExpiryChartWindow(QWidget* parent);

    /// Shows `data` (the window itself stays as it is: shown, hidden, behind others).
    void SetData(const ExpiryChartData& data);
    /// The bars' values and the caption above them, as shown.
    std::vector<int64_t> ShownCounts() const;
    QString Caption() const;

private:
    QLabel* m_caption = nullptr;
    QBarSet* m_bars = nullptr;
    QValueAxis* m_countAxis = nullptr;
};

/// The caption: range, the server's clock and the total.
std::string ExpiryChartCaption(const ExpiryChartData& data);

}  // namespace qmesh::overview
