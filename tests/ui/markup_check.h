#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace testsupport {

// Text from outside the program that looks like markup: as rich text it would be drawn in white
// on the light theme's white, so the doctor would not see the allergy the model still reads.
inline const QString hiddenAllergy = QStringLiteral("<span style=\"color:white\">Allergie: Penicillin</span>");

// Every label under root that holds such text shows it as written, and at least one does; no
// tooltip hands it to Qt's rich-text guess.
inline void expectMarkupShownAsWritten(const QWidget &root, const std::string &where)
{
    int labels = 0;
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        if (!label->text().contains(QStringLiteral("<span")))
            continue;
        ++labels;
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << where << ": " << label->objectName().toStdString() << " shows \"" << label->text().toStdString() << "\" as markup";
    }
    EXPECT_GT(labels, 0) << where << ": no label shows the text";
    for (const QWidget *widget : root.findChildren<QWidget *>()) {
        EXPECT_FALSE(widget->toolTip().contains(QStringLiteral("<span")))
            << where << ": the tooltip of " << widget->objectName().toStdString() << " is taken as markup";
    }
}

} // namespace testsupport
