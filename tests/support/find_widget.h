#pragma once

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace testsupport {

// The child widget of root with the object name; a failure of the running test when there is none.
template <typename T = QWidget>
T *find(const QWidget &root, const QString &name)
{
    T *widget = root.findChild<T *>(name);
    if (!widget)
        ADD_FAILURE() << "no widget " << name.toStdString();
    return widget;
}

} // namespace testsupport
