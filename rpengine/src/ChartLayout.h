// The phases of a chart's layout (LayoutChart in Chart.h), each one step
// from the data to the scene, in the order LayoutChart takes them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Chart.h"

namespace mv::rpe::chartlayout {

// The span of times and values a chart's points cover.
struct TDataRange {
  double T0 = 0, T1 = 0, V0 = 0, V1 = 0;
  bool Any = false;  // there is at least one point
};

// The series as bars show them, with the time each bar stands for.
struct TBarSlots {
  double Slot = 0;                       // seconds per bar
  std::vector<TChartSeries> Rebinned;    // the series merged into wider bars, when they were
  bool UseRebinned = false;
  std::string BinNote;                   // the legend's note on the merge ("" without one)
};

// The data range: times of all points, values as the chart shows them
// (bars their sum or highest value, lines lowest to highest).
TDataRange DataRange(const TChartData& c, bool bars);

// Bars: the usual spacing of a series' points sets the bar width, and
// half a bar of room at either end keeps the outer bars whole. Bars
// thinner than a few points cannot be told apart: they are merged into
// whole hours or days, and the legend says so. Widens `r` to match.
TBarSlots FitBars(const TChartData& c, double width, TDataRange& r);

// A range too small to draw (no points, one instant, one value) widened to
// a day, a minute or a unit of value; bars keep their zero line.
void WidenEmptyRange(TDataRange& r, bool bars);

// The legend's entries, laid out in rows that fit the width.
struct TLegend {
  struct TEntry {
    std::string Text;
    TChartColor Color;
    bool Swatch;
  };
  static constexpr double kRowH = 11, kSwatchW = 14;
  std::vector<TEntry> Entries;
  std::vector<std::vector<std::pair<std::size_t, double>>> Rows;  // per row: (entry, width)
  double Height = 0;
};

// Legend rows at the bottom, measured first: they take the height they need.
TLegend MeasureLegend(const TChartData& c, bool any, const std::string& binNote, double width);

// The plot area and the scales that map times and values into it.
struct TPlot {
  double Left = 0, Right = 0, Top = 0, Bottom = 0, W = 0, H = 0;
  double T0 = 0, T1 = 0, VLo = 0, VHi = 0;
  std::vector<std::pair<double, std::string>> ValueTicks;  // value and its label

  double X(double t) const { return Left + (t - T0) / (T1 - T0) * W; }
  double Y(double v) const { return Bottom - (v - VLo) / (VHi - VLo) * H; }
};

// Value ticks at a 1-2-5 step, and the plot area: below the title, above
// the time axis and the legend, right of the value labels.
TPlot PlaceValueTicks(const TChartData& c, const TDataRange& r, double legendH, double width, double height);

// The title above the plot, and the plot's white ground.
void AddTitleAndGround(TChartScene& sc, const TChartData& c, const TPlot& p);

// Grid lines and the value axis: ticks, their labels and the axis caption.
void AddValueAxis(TChartScene& sc, const TChartData& c, const TPlot& p);

// Time axis: ticks whose labels would run into the previous one are left unlabelled.
void AddTimeAxis(TChartScene& sc, const TPlot& p, double width);

// Axes over the grid, and the zero line when values go below zero.
void AddAxes(TChartScene& sc, const TPlot& p);

// Series `si` of `n` as bars, side by side within each slot.
void AddBarSeries(TChartScene& sc, const TChartData& c, const TChartSeries& s, std::size_t si, std::size_t n,
                  double slot, const TPlot& p);

// Series `si` as a line through each point's lowest and highest value.
// Lines break where readings are missing: a gap well over the usual spacing.
void AddLineSeries(TChartScene& sc, const TChartSeries& s, std::size_t si, const TPlot& p);

// Legend, centred under the plot.
void AddLegend(TChartScene& sc, const TLegend& legend, const TPlot& p, bool bars, double height);

}  // namespace mv::rpe::chartlayout
