// Pixel rounding held inside 32 bits, scaled sizes computed in extended precision,
// and a needle's direction turned between the rows of its table.
#include "draw/geometry.h"

#include <truncate.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ph {

std::int32_t roundPixel(double value)
{
    // Held within +-2^29 (far outside any canvas) so that sums of a few such
    // coordinates stay inside 32 bits; a value that is not a number gives 0.
    constexpr double bound = 536870912.0;
    return gauge::truncateToInt32(std::clamp(std::floor(value + 0.5), -bound, bound));
}

// The product is taken in extended precision, as the x87 unit
// evaluates it when it stays in a register: a scale like 0.7 puts 5 x scale a hair
// below a half, and a product rounded to double first would land on it.
std::int32_t scaledCount(std::int32_t count, double scale)
{
    const long double product = static_cast<long double>(count) * scale;
    return roundPixel(static_cast<double>(std::floor(product + 0.5L)));
}

double needleDirection(const Element& needle, double value)
{
    const auto& rows = needle.rows;
    if (rows.empty())
        return 0;
    auto angle = [&](const TableRow& row) {
        return std::atan2(static_cast<double>(row.y) - needle.y, static_cast<double>(row.x) - needle.x);
    };
    if (!(value > rows.front().value))
        return angle(rows.front());
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const TableRow& from = rows[i];
        const TableRow& to = rows[i + 1];
        if (value >= from.value && value < to.value) {
            const double t = (value - from.value) / (to.value - from.value);
            double turn = angle(to) - angle(from);
            while (turn > std::numbers::pi)
                turn -= 2 * std::numbers::pi;
            while (turn <= -std::numbers::pi)
                turn += 2 * std::numbers::pi;
            return angle(from) + t * turn;
        }
    }
    return angle(rows.back());
}

} // namespace ph
