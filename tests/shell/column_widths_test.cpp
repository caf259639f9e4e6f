// Column widths: fitted to the content at the first fill only, never over the operator's saved widths, and kept
// in the saved form state.
#include "shell/column_widths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui_support/test_application.h"
#include "shell/form_state.h"

using namespace qmesh::shell;

namespace {

class ColumnWidthsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qmesh::gui_support::EnsureApplication(); }
    void SetUp() override {
        // Owned by m_window, its parent, so the fixture does not delete it.
        m_list = new QTreeWidget(&m_window);
        m_list->setObjectName(QStringLiteral("超级列表框_余额明细"));
        m_list->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("金额"), QStringLiteral("备注")});
        // 40 pixels is too narrow for the time text used below but enough for "1.5", so one column
        // has to grow and another has to stay.
        for (int c = 0; c < 3; ++c) m_list->setColumnWidth(c, 40);
        (new QVBoxLayout(&m_window))->addWidget(m_list);
    }
    // At the moment the row is inserted it has no text, and a fit made right then would measure
    // nothing. The events are processed once the texts are set, which is when the fit can see
    // them.
    void Fill(const QString& time) {
        auto* item = new QTreeWidgetItem(m_list);  // added first, its texts set after
        item->setText(0, time);
        item->setText(1, QStringLiteral("1.5"));
        QCoreApplication::processEvents();
    }
    int Width(int column) { return m_list->header()->sectionSize(column); }
    int TextWidth(const QString& text) { return m_list->fontMetrics().horizontalAdvance(text); }

    QWidget m_window;
    QTreeWidget* m_list = nullptr;
};

TEST_F(ColumnWidthsTest, FirstFillWidensToTheContentAndNothingLaterMovesThem) {
    // Called on the empty list, before the fill it is to react to.
    FitColumnsOnFirstFill(m_list);
    const QString time = QStringLiteral("2025年3月7日9时5分30秒");
    Fill(time);
    // At least the text's width: the cell's margins may add to it.
    EXPECT_GE(Width(0), TextWidth(time));
    EXPECT_EQ(Width(1), 40);  // wide enough already: never narrowed, and "1.5" fits
    const int fitted = Width(0);
    m_list->clear();
    // A text twice as long would widen the column if the second fill were fitted as well.
    Fill(time + time);
    EXPECT_EQ(Width(0), fitted);  // only the first fill
}

TEST_F(ColumnWidthsTest, OperatorWidthsComeBackAndWin) {
    QTemporaryDir home;
    qputenv("QMESH_HOME", home.path().toUtf8());
    // Three different widths, so a mix-up of columns would show in the restored text.
    m_list->setColumnWidth(0, 55);
    m_list->setColumnWidth(1, 120);
    m_list->setColumnWidth(2, 300);
    ASSERT_TRUE(SaveFormState(&m_window, kMainWindowSection, FormStatePath()));

    QWidget window;
    auto* list = new QTreeWidget(&window);
    // The same object name as the saved list, in a new window that stands for the next start of
    // the program.
    list->setObjectName(QStringLiteral("超级列表框_余额明细"));
    list->setColumnCount(3);
    // The fit is set up before the widths are restored and the row comes last. The restored 55
    // must therefore hold against a first fill whose text needs more.
    FitColumnsOnFirstFill(list);
    ASSERT_TRUE(RestoreFormState(&window, kMainWindowSection, FormStatePath()));
    EXPECT_EQ(ColumnWidthsText(list), "55,120,300");
    (new QTreeWidgetItem(list))->setText(0, QStringLiteral("a text far wider than fifty-five pixels"));
    QCoreApplication::processEvents();
    EXPECT_EQ(list->header()->sectionSize(0), 55);
}

// Widths from 10 to 4000 are accepted, both ends included; 9 and 4001 are not. One bad entry, a
// space or another separator rejects the whole list, as does a number too large for an int.
TEST(ColumnWidthsText, OnlyListsOfSaneWidthsApply) {
    EXPECT_EQ(ParseColumnWidths("40,120,10,4000"), (std::vector<int>{40, 120, 10, 4000}));
    for (const char* text : {"", "abc", "40,,50", "40;50", "9", "4001", "-40", "40 ,50", "99999999999"})
        EXPECT_EQ(ParseColumnWidths(text), std::nullopt) << text;
}

}  // namespace
