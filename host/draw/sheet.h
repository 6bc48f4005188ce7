// Pictures made of several parts: a numbered legend beside a picture (what the
// region marks of --regions stand for) and the value-sweep sheet, one gauge drawn
// at every value of one or two variables in a grid of labelled cells.
#pragma once

#include "draw/render.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ph {

// The width a legend column of `lines` takes (each line as given, its number
// first), and drawing it with its top-left corner at (x, y).
int legendWidth(const std::vector<std::string>& lines);
int legendHeight(const std::vector<std::string>& lines);
void drawLegend(Canvas& canvas, int x, int y, const std::vector<std::string>& lines);

// One variable swept: COUNT values evenly from FROM to TO (FROM alone when COUNT is 1).
struct Sweep {
    std::uint32_t token = 0;
    double from = 0, to = 0;
    int count = 1;
    // The variable's name and unit where the host knows them: a cell's label then
    // reads "name = value [unit]" in place of "0x0343=value".
    std::string name, unit;
    double value(int i) const;
};
// "0x343=0:20000:5" -> a sweep; throws ph::Error naming the option.
Sweep parseSweep(const std::string& text);

// Draws the gauge (installed and initialized) once for every value of the
// first sweep (columns) and, when there is a second, every value of it (rows):
// each cell sets the variables, updates the gauge and draws it at `scale`, with
// its values written under it; a gauge whose worker dies ends the sheet with
// ph::ModuleFault. `origins` has where each cell's gauge was drawn,
// row after row; `unchanged` says every cell shows the same picture.
struct SweepSheet {
    std::unique_ptr<Canvas> canvas;
    std::vector<std::pair<int, int>> origins;
    bool unchanged = false;
};
SweepSheet drawSweepSheet(Gauge& gauge, GaugeRenderer& renderer, const std::vector<Sweep>& sweeps, double scale);

} // namespace ph
