#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace testsupport {

// The colour a translucent colour shows over an opaque one.
inline QColor composited(const QColor &under, const QColor &over)
{
    const double a = over.alphaF();
    const auto mix = [a](int u, int o) { return int(std::lround(u + (o - u) * a)); };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

// WCAG's contrast ratio of a text colour on an opaque background, from 1 (none) to 21; a
// translucent text colour counts as it shows over the background.
inline double contrastRatio(const QColor &text, const QColor &background)
{
    const auto luminance = [](const QColor &color) {
        const auto linear = [](double channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double first = luminance(composited(background, text));
    const double second = luminance(background);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

} // namespace testsupport
