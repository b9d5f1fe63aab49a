/*
 * Turns rows of series name, time text and value text into bounded chart series, lays them out as
 * a scene of rectangles, lines, polylines, marks and texts, and renders that scene through cairo
 * and pango or as inline SVG. It also writes chart data to a binary spool record and reads it
 * back. TChartCollector::Add merges and halves each series' points so their number stays below
 * kMaxPoints, and Take hands the result over and empties the collector. LayoutChart runs the
 * chartlayout steps in a fixed order, because the bar refit changes the data range, the legend
 * height shapes the plot box, and the plot box places every mark. DrawChart and AppendChartSvg
 * both paint rects, lines, polylines, marks and texts in that order.
 */
#include "Chart.h"
#include "ChartLayout.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Errors.h"
#include "TextUtil.h"
#include "Value.h"

namespace mv::rpe {

// ---- Collecting -------------------------------------------------------------

namespace {

// Gives the days since 1970-01-01 for a proleptic Gregorian date. Years are counted from March so
// that the leap day falls at the end of a year. Example: for 1970-01-01, y becomes 1969, era 4,
// yoe 369, doy 306 and doe 135080, so 4*146097 + 135080 - 719468 = 0.
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, extended to a time of day, for seconds since 1970 on the data's
// own clock.
TCivilTime CivilOf(double seconds) {
  long long s = static_cast<long long>(std::floor(seconds));
  // Floor division, so negative times fall on the previous day. Example: s = -1 gives days = -1
  // and rest = 86399, which is 1969-12-31 23:59:59.
  long long days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  long long rest = s - days * 86400;
  long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  TCivilTime t;
  t.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.Year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (t.Month <= 2));
  t.Hour = static_cast<int>(rest / 3600);
  t.Minute = static_cast<int>(rest / 60 % 60);
  t.Second = static_cast<int>(rest % 60);
  return t;
}

// Folds `p` into `into`. The merged point keeps into's T0, takes p's T1, and adds up Sum and
// Count. MinFirst records whether the low came before the high, so a line can draw both in time
// order. Example: into holds 2..5 with MinFirst true and p holds 1; only the low moves, so
// MinFirst becomes false.
void Merge(TChartPoint& into, const TChartPoint& p) {
  bool newMin = p.Min < into.Min, newMax = p.Max > into.Max;
  if (newMin) into.Min = p.Min;
  if (newMax) into.Max = p.Max;
  if (newMin && !newMax) into.MinFirst = false;  // the low came after the kept high
  if (newMax && !newMin) into.MinFirst = true;
  if (newMin && newMax) into.MinFirst = p.MinFirst;
  into.T1 = p.T1;
  into.Sum += p.Sum;
  into.Count += p.Count;
}

}  // namespace

// No time zone offset is applied: the result counts seconds on the clock written in the text, and
// CivilOf turns it back the same way.
bool ChartTime(std::string_view text, double& seconds) {
  auto t = ParseCivilTime(text, false);
  if (!t) return false;
  seconds = static_cast<double>(DaysFromCivil(t->Year, t->Month, t->Day)) * 86400.0 + t->Hour * 3600.0 +
            t->Minute * 60.0 + t->Second;
  return true;
}

void TChartCollector::Add(std::string_view series, std::string_view time, std::string_view value, bool valueNull) {
  if (valueNull) return;  // no reading: a gap, not a zero
  double t = 0;
  auto v = ParseDouble(value);
  // Unreadable or non-finite values and unreadable times are counted in SkippedValues instead of
  // being plotted.
  if (!v || !std::isfinite(*v) || !ChartTime(time, t)) {
    ++FSkipped;
    return;
  }
  // Rows come grouped, so the series of the last row is the likely one.
  if (FLast >= FSeries.size() || FSeries[FLast].Series.Name != series) {
    // The cached index missed, so search every known series from the start.
    FLast = 0;
    while (FLast < FSeries.size() && FSeries[FLast].Series.Name != series) ++FLast;
    if (FLast == FSeries.size()) {
      // Past kMaxSeries, new series are dropped. A name not yet in FOmitted raises FOmittedCount
      // once, and the list kept for that check holds at most 256 names.
      if (FSeries.size() >= kMaxSeries) {
        if (std::find(FOmitted.begin(), FOmitted.end(), series) == FOmitted.end()) {
          ++FOmittedCount;
          if (FOmitted.size() < 256) FOmitted.emplace_back(series);
        }
        // Sets the index to "no series" so that the next row searches again rather than adding to
        // another series.
        FLast = FSeries.size();
        return;
      }
      FSeries.emplace_back();
      FSeries.back().Series.Name.assign(series);
    }
  }
  TSeriesAcc& s = FSeries[FLast];
  std::vector<TChartPoint>& pts = s.Series.Points;
  // A one-reading point: both times are t, the value is v throughout, and the count is 1.
  TChartPoint p{t, t, *v, *v, *v, 1, true};
  // After halving, the last point keeps absorbing readings until it holds Factor of them, so new
  // points match the density of the halved ones. A reading earlier than the last point's end
  // starts a new point instead. Example: with Factor 4, readings arrive in groups of four.
  if (!pts.empty() && pts.back().Count < s.Factor && t >= pts.back().T1) {
    Merge(pts.back(), p);
    return;
  }
  pts.push_back(p);
  // At kMaxPoints, neighbouring pairs are merged and Factor doubles. Example: 7 points become 4,
  // and the last one stays alone.
  if (pts.size() >= kMaxPoints) {
    // Halve: each point takes its right neighbour.
    std::size_t out = 0;
    for (std::size_t i = 0; i < pts.size(); i += 2) {
      TChartPoint m = pts[i];
      if (i + 1 < pts.size()) Merge(m, pts[i + 1]);
      pts[out++] = m;
    }
    pts.resize(out);
    s.Factor *= 2;
  }
}

void TChartCollector::Reset() {
  FSeries.clear();
  FOmitted.clear();
  FOmittedCount = FSkipped = FLast = 0;
}

// Moves the series out and then calls Reset, so the collector is empty and ready for the next
// chart.
TChartData TChartCollector::Take(const TChartDef& def, std::string title) {
  TChartData d;
  d.Type = def.Type;
  d.Merge = def.Merge;
  d.Title = std::move(title);
  d.ValueLabel = def.ValueLabel;
  d.HeightMm = def.HeightMm;
  for (TSeriesAcc& s : FSeries) d.Series.push_back(std::move(s.Series));
  d.OmittedSeries = FOmittedCount;
  d.SkippedValues = FSkipped;
  Reset();
  return d;
}

// ---- Layout -----------------------------------------------------------------

namespace {

// Colours told apart also by readers with the common colour-vision deficiencies.
const TChartColor kPalette[] = {{0.00, 0.45, 0.70}, {0.84, 0.37, 0.00}, {0.00, 0.62, 0.45}, {0.80, 0.47, 0.65},
                                {0.90, 0.62, 0.00}, {0.34, 0.71, 0.91}, {0.35, 0.35, 0.35}, {0.55, 0.34, 0.29},
                                {0.09, 0.75, 0.81}, {0.60, 0.60, 0.20}};
constexpr TChartColor kInk{0.15, 0.15, 0.15}, kGrid{0.86, 0.86, 0.86}, kAxis{0.35, 0.35, 0.35};
constexpr double kTickFont = 7, kLabelFont = 7.5, kTitleFont = 9.5, kLegendFont = 7.5;

// Text width estimate for Liberation Sans: good enough to keep labels apart.
double TextWidth(std::string_view s, double size) {
  std::size_t chars = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++chars;
  return static_cast<double>(chars) * size * 0.56;
}

std::string NumberText(double v, int decimals) {
  char buf[64];
  // Snaps values that are zero up to float noise to exact zero, so they do not print as "-0.00".
  if (std::fabs(v) < 1e-12) v = 0;
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct TTick {
  double T;
  std::string Upper, Lower;  // the tick's label and, at day or year changes, a second line
};

// Time ticks: the smallest step whose labels fit, aligned to whole hours,
// days, months or years of the data's clock.
std::vector<TTick> TimeTicks(double t0, double t1, double plotW) {
  std::vector<TTick> out;
  const double span = std::max(t1 - t0, 60.0);
  // Allows at most one label per 48 units of plot width, and at least 2 labels. Example: one day
  // over a width of 480 allows 10; 3600 s gives 24 ticks and 7200 s gives 12, so 10800 s (8 ticks)
  // is chosen.
  const int most = std::max(2, static_cast<int>(plotW / 48));
  static const double kSteps[] = {60,    300,   600,    900,    1800,   3600,   7200,    10800,
                                  21600, 43200, 86400,  172800, 345600, 604800, 1209600};
  double step = 0;
  for (double s : kSteps)
    if (span / s <= most) {
      step = s;
      break;
    }
  char buf[64];
  if (step > 0) {
    double first = std::ceil(t0 / step) * step;
    // 1970-01-01 was a Thursday, so offsetting by 4 days puts week ticks on Mondays.
    if (step >= 604800) first = std::ceil((t0 - 4 * 86400) / step) * step + 4 * 86400;  // weeks start on Monday
    int lastDay = -1, lastYear = -1;
    for (double t = first; t <= t1 + 1e-6; t += step) {
      TCivilTime c = CivilOf(t);
      TTick k;
      k.T = t;
      // Gives each calendar date a distinct key: month*32+day is at most 415 and never reaches the
      // next year's smallest key.
      int dayKey = c.Year * 400 + c.Month * 32 + c.Day;
      if (step < 86400) {
        std::snprintf(buf, sizeof buf, "%02d:%02d", c.Hour, c.Minute);
        k.Upper = buf;
        if (dayKey != lastDay) {
          std::snprintf(buf, sizeof buf, "%d %s", c.Day, kMonths[c.Month - 1]);
          k.Lower = buf;
          // lastYear is negative only on the first tick, so the year shows only with the first
          // date label.
          if (c.Year != lastYear && lastYear < 0) k.Lower += " " + std::to_string(c.Year);
        }
      } else {
        std::snprintf(buf, sizeof buf, "%d %s", c.Day, kMonths[c.Month - 1]);
        k.Upper = buf;
        if (c.Year != lastYear) k.Lower = std::to_string(c.Year);
      }
      lastDay = dayKey;
      lastYear = c.Year;
      out.push_back(std::move(k));
    }
    return out;
  }
  // Months or years.
  TCivilTime c = CivilOf(t0);
  int months = 1;
  // Picks the first month count whose ticks fit, using 30.44 days per month. If none fits, the
  // else branch leaves the last one tried, 120.
  for (int m : {1, 2, 3, 6, 12, 24, 60, 120})
    if (span / (m * 30.44 * 86400) <= most) {
      months = m;
      break;
    } else {
      months = m;
    }
  int y = c.Year, mo = c.Month;
  // The first whole step at or after t0.
  if (c.Day != 1 || c.Hour || c.Minute || c.Second) ++mo;
  int total = y * 12 + (mo - 1);
  // Rounds up to a multiple of `months`, counted from year 0. Example: for months 3, May 2023
  // gives total 24280, which rounds to 24282, July 2023, so quarters land on Jan, Apr, Jul and
  // Oct.
  total = (total + months - 1) / months * months;
  int lastYear = -1;
  for (;; total += months) {
    int yy = total / 12, mm = total % 12 + 1;
    double t = static_cast<double>(DaysFromCivil(yy, mm, 1)) * 86400.0;
    if (t > t1 + 1e-6) break;
    TTick k;
    k.T = t;
    k.Upper = months >= 12 ? std::to_string(yy) : kMonths[mm - 1];
    if (months < 12 && yy != lastYear) k.Lower = std::to_string(yy);
    lastYear = yy;
    out.push_back(std::move(k));
  }
  return out;
}

// A 1-2-5 step giving about `wanted` intervals over [lo, hi].
double NiceStep(double lo, double hi, int wanted) {
  double raw = (hi - lo) / std::max(1, wanted);
  if (raw <= 0 || !std::isfinite(raw)) return 1;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= m * p * 1.0001) return m * p;
  return 10 * p;
}

// Summed charts show each point's total; other charts show its highest value.
double BarValue(const TChartData& c, const TChartPoint& p) { return c.Merge == TChartMerge::Sum ? p.Sum : p.Max; }

}  // namespace

namespace chartlayout {

// Bars span one value per point, while lines span each point's low to high. Any stays false when
// no series has a point.
TDataRange DataRange(const TChartData& c, bool bars) {
  TDataRange r;
  for (const TChartSeries& s : c.Series)
    for (const TChartPoint& p : s.Points) {
      double lo = bars ? BarValue(c, p) : p.Min, hi = bars ? BarValue(c, p) : p.Max;
      if (!r.Any) {
        r.T0 = p.T0, r.T1 = p.T1, r.V0 = lo, r.V1 = hi;
        r.Any = true;
      }
      r.T0 = std::min(r.T0, p.T0);
      r.T1 = std::max(r.T1, p.T1);
      r.V0 = std::min(r.V0, lo);
      r.V1 = std::max(r.V1, hi);
    }
  return r;
}

// The slot is the median gap between neighbouring point centres across all series. With no gaps it
// is the whole span, at least an hour. If the bars would be too thin, the points are rebinned into
// a fixed bucket. The range passed in is widened to whole buckets and half a slot on each side,
// and it always includes zero.
TBarSlots FitBars(const TChartData& c, double width, TDataRange& r) {
  TBarSlots b;
  double& t0 = r.T0;
  double& t1 = r.T1;
  double& v0 = r.V0;
  double& v1 = r.V1;
  double& slot = b.Slot;
  std::vector<TChartSeries>& rebinned = b.Rebinned;
  std::vector<double> gaps;
  for (const TChartSeries& s : c.Series)
    for (std::size_t i = 1; i < s.Points.size(); ++i) {
      double a = (s.Points[i - 1].T0 + s.Points[i - 1].T1) / 2, e = (s.Points[i].T0 + s.Points[i].T1) / 2;
      if (e > a) gaps.push_back(e - a);
    }
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    slot = gaps[gaps.size() / 2];
  } else {
    slot = std::max(t1 - t0, 3600.0);
  }
  // Allows roughly 3 units per bar, after 60 units kept for margins.
  const double roomy = (width - 60) / 3.0;
  const double slots = (t1 - t0) / slot + 1;
  // Example: 600 s readings over one day give 145 slots. With width 400, roomy is 113.3, so wanted
  // = 600 * ceil(145/113.3) = 1200 and the bucket is 1800 s.
  if (slots * static_cast<double>(std::max<std::size_t>(1, c.Series.size())) > roomy) {
    double wanted = slot * std::ceil(slots * static_cast<double>(c.Series.size()) / roomy);
    double bucket = 0;
    for (double w : {900.0, 1800.0, 3600.0, 7200.0, 10800.0, 21600.0, 43200.0, 86400.0, 172800.0, 604800.0})
      if (w >= wanted) {
        bucket = w;
        break;
      }
    if (bucket == 0) bucket = std::ceil(wanted / 604800.0) * 604800.0;
    for (const TChartSeries& in : c.Series) {
      TChartSeries out{in.Name, {}};
      double key = -1e300;
      for (const TChartPoint& p : in.Points) {
        // Buckets are whole multiples of the bucket length counted from time 0, and each point
        // goes to the bucket of its centre.
        double k = std::floor((p.T0 + p.T1) / 2 / bucket);
        if (out.Points.empty() || k != key) {
          TChartPoint q = p;
          q.T0 = k * bucket;
          q.T1 = k * bucket + bucket;
          out.Points.push_back(q);
          key = k;
        } else {
          // Merge would overwrite T1 with the point's own end, so the bucket's bounds are restored
          // afterwards.
          double t0Keep = out.Points.back().T0, t1Keep = out.Points.back().T1;
          Merge(out.Points.back(), p);
          out.Points.back().T0 = t0Keep;
          out.Points.back().T1 = t1Keep;
        }
      }
      rebinned.push_back(std::move(out));
    }
    b.UseRebinned = true;
    slot = bucket;
    t0 = std::floor(t0 / bucket) * bucket;
    t1 = std::floor(t1 / bucket) * bucket + bucket;
    char buf[64];
    if (bucket >= 86400)
      std::snprintf(buf, sizeof buf, "%g-day", bucket / 86400);
    else if (bucket >= 3600)
      std::snprintf(buf, sizeof buf, "%g-hour", bucket / 3600);
    else
      std::snprintf(buf, sizeof buf, "%g-minute", bucket / 60);
    b.BinNote = std::string("bars: ") + buf + (c.Merge == TChartMerge::Sum ? " totals" : " highest values");
  }
  if (b.UseRebinned) {
    // Merged sums can exceed any single value, so the value range is rebuilt from the rebinned
    // points. Starting at 0 is harmless because zero is forced into the range below.
    v0 = v1 = 0;
    for (const TChartSeries& rs : rebinned)
      for (const TChartPoint& p : rs.Points) {
        v0 = std::min(v0, BarValue(c, p));
        v1 = std::max(v1, BarValue(c, p));
      }
  }
  // Pads half a slot on each side so the first and last bars are not cut by the axes.
  t0 -= slot / 2;
  t1 += slot / 2;
  v0 = std::min(v0, 0.0);
  v1 = std::max(v1, 0.0);
  return b;
}

// With no data the time range becomes one day from 0. A span shorter than a minute grows by 30 s
// on each side. A flat value range grows by 10% of |V0|, at least 1; for bars starting at zero
// only the top grows. Example: line values all 50 become 45..55.
void WidenEmptyRange(TDataRange& r, bool bars) {
  if (!r.Any) {
    r.T0 = 0;
    r.T1 = 86400;
  }
  if (r.T1 - r.T0 < 60) {
    r.T0 -= 30;
    r.T1 += 30;
  }
  if (r.V1 - r.V0 < 1e-9) {
    double pad = std::max(std::fabs(r.V0) * 0.1, 1.0);
    if (!bars || r.V0 != 0) r.V0 -= pad;
    r.V1 += pad;
  }
}

// Lists one swatch entry per series, then notes for omitted series, no data and rebinning. Entries
// wrap greedily into rows no wider than width - 20.
TLegend MeasureLegend(const TChartData& c, bool any, const std::string& binNote, double width) {
  TLegend legend;
  auto& entries = legend.Entries;
  for (std::size_t i = 0; i < c.Series.size(); ++i) entries.push_back({c.Series[i].Name, kPalette[i % 10], true});
  if (c.OmittedSeries) entries.push_back({"(" + std::to_string(c.OmittedSeries) + " more series not shown)", kInk, false});
  if (!any) entries.push_back({"(no values in this period)", kInk, false});
  if (!binNote.empty()) entries.push_back({"(" + binNote + ")", kInk, false});
  auto& rows = legend.Rows;
  rows.resize(1);
  double x = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    double w = (entries[i].Swatch ? TLegend::kSwatchW + 4 : 0) + TextWidth(entries[i].Text, kLegendFont) + 14;
    // x > 0 keeps an entry wider than a row on a row of its own, so no empty row is made.
    if (x > 0 && x + w > width - 20) {
      rows.emplace_back();
      x = 0;
    }
    rows.back().push_back({i, w});
    x += w;
  }
  legend.Height = rows.size() * TLegend::kRowH + 4;
  return legend;
}

TPlot PlaceValueTicks(const TChartData& c, const TDataRange& r, double legendH, double width, double height) {
  TPlot p;
  p.T0 = r.T0;
  p.T1 = r.T1;
  const double titleH = c.Title.empty() ? 4 : 16;
  // Reserves the title band at the top, and the legend and 26 units for the two lines of time
  // labels at the bottom. The plot is kept at least 30 units tall.
  double plotTop = titleH + 6, plotBottom = height - legendH - 26;
  if (plotBottom - plotTop < 30) plotBottom = plotTop + 30;
  // Allows about one value tick per 28 units of height, from 2 to 8 ticks.
  int wanted = std::clamp(static_cast<int>((plotBottom - plotTop) / 28), 2, 8);
  double vstep = NiceStep(r.V0, r.V1, wanted);
  // The 1e-9 keeps a value lying exactly on a step from being pushed a further step out.
  double vlo = std::floor(r.V0 / vstep + 1e-9) * vstep, vhi = std::ceil(r.V1 / vstep - 1e-9) * vstep;
  if (vhi <= vlo) vhi = vlo + vstep;
  // Decimals come from the step's magnitude, plus one if the step still has a fraction there.
  // Example: 0.25 gives 1, then 2.5 is not whole, so 2 decimals and "0.25". A step of 20 gives 0.
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(vstep) + 1e-9)));
  if (std::fabs(vstep * std::pow(10.0, decimals) - std::round(vstep * std::pow(10.0, decimals))) > 1e-6) ++decimals;
  double labelW = 0;
  for (double v = vlo; v <= vhi + vstep * 1e-6; v += vstep) {
    p.ValueTicks.push_back({v, NumberText(v, decimals)});
    labelW = std::max(labelW, TextWidth(p.ValueTicks.back().second, kTickFont));
  }
  const double axisLabelW = c.ValueLabel.empty() ? 0 : 12;
  // The left margin fits the widest tick label, plus room for the rotated axis label if there is
  // one.
  p.Left = axisLabelW + labelW + 8;
  p.Right = width - 10;
  p.Top = plotTop;
  p.Bottom = plotBottom;
  p.W = p.Right - p.Left;
  p.H = p.Bottom - p.Top;
  p.VLo = vlo;
  p.VHi = vhi;
  return p;
}

void AddTitleAndGround(TChartScene& sc, const TChartData& c, const TPlot& p) {
  if (!c.Title.empty()) sc.Texts.push_back({p.Left, 11, c.Title, kTitleFont, TChartScene::TAnchor::Start, true, false, kInk});
  sc.Rects.push_back({p.Left, p.Top, p.W, p.H, {1, 1, 1}});
}

void AddValueAxis(TChartScene& sc, const TChartData& c, const TPlot& p) {
  for (const auto& [v, text] : p.ValueTicks) {
    double y = p.Y(v);
    sc.Lines.push_back({p.Left, y, p.Right, y, 0.4, kGrid});
    sc.Lines.push_back({p.Left - 3, y, p.Left, y, 0.6, kAxis});
    // Texts are placed by their baseline, so moving down 0.35 of the font size roughly centres the
    // digits on the grid line.
    sc.Texts.push_back({p.Left - 5, y + kTickFont * 0.35, text, kTickFont, TChartScene::TAnchor::End, false, false, kInk});
  }
  if (!c.ValueLabel.empty())
    sc.Texts.push_back({8, (p.Top + p.Bottom) / 2, c.ValueLabel, kLabelFont, TChartScene::TAnchor::Middle, false, true,
                        kInk});
}

// A label is skipped if it would come within 4 units of the last one shown, or run past the
// chart's width. Upper and lower label lines are tracked separately.
void AddTimeAxis(TChartScene& sc, const TPlot& p, double width) {
  std::vector<TTick> ticks = TimeTicks(p.T0, p.T1, p.W);
  double lastRight = -1e9, lastLowerRight = -1e9;
  for (const TTick& k : ticks) {
    double xx = p.X(k.T);
    if (xx < p.Left - 0.5 || xx > p.Right + 0.5) continue;
    // Ticks with a second line (a day or year change) get a darker, heavier grid line.
    bool major = !k.Lower.empty();
    sc.Lines.push_back({xx, p.Top, xx, p.Bottom, major ? 0.6 : 0.4, major ? TChartColor{0.75, 0.75, 0.75} : kGrid});
    sc.Lines.push_back({xx, p.Bottom, xx, p.Bottom + 3, 0.6, kAxis});
    double w = TextWidth(k.Upper, kTickFont);
    if (xx - w / 2 > lastRight + 4 && xx + w / 2 < width) {
      sc.Texts.push_back({xx, p.Bottom + 11, k.Upper, kTickFont, TChartScene::TAnchor::Middle, false, false, kInk});
      lastRight = xx + w / 2;
    }
    if (!k.Lower.empty()) {
      double lw = TextWidth(k.Lower, kTickFont);
      if (xx - lw / 2 > lastLowerRight + 4 && xx + lw / 2 < width) {
        sc.Texts.push_back({xx, p.Bottom + 20, k.Lower, kTickFont, TChartScene::TAnchor::Middle, true, false, kInk});
        lastLowerRight = xx + lw / 2;
      }
    }
  }
}

void AddAxes(TChartScene& sc, const TPlot& p) {
  sc.Lines.push_back({p.Left, p.Top, p.Left, p.Bottom, 0.8, kAxis});
  sc.Lines.push_back({p.Left, p.Bottom, p.Right, p.Bottom, 0.8, kAxis});
  // Draws the zero line only when the value range crosses zero.
  if (p.VLo < 0 && p.VHi > 0) sc.Lines.push_back({p.Left, p.Y(0), p.Right, p.Y(0), 0.6, kAxis});
}

// Bars take 80% of each slot, split among the n series, and series si is shifted by si bar widths.
// Example: a slot 20 units wide with 2 series gives bars 8 wide, starting 8 before the slot's
// centre and at its centre. A bar runs from zero to its value and is at least 0.3 tall, so zeros
// still show.
void AddBarSeries(TChartScene& sc, const TChartData& c, const TChartSeries& s, std::size_t si, std::size_t n,
                  double slot, const TPlot& p) {
  TChartColor col = kPalette[si % 10];
  double slotW = slot / (p.T1 - p.T0) * p.W;
  double barW = std::max(0.3, slotW * 0.8 / static_cast<double>(n));
  for (const TChartPoint& pt : s.Points) {
    double mid = p.X((pt.T0 + pt.T1) / 2) - slotW * 0.4 + barW * static_cast<double>(si);
    double v = BarValue(c, pt), ya = p.Y(std::max(v, 0.0)), yb = p.Y(std::min(v, 0.0));
    sc.Marks.push_back({mid, ya, barW, std::max(yb - ya, 0.3), col});
  }
}

void AddLineSeries(TChartScene& sc, const TChartSeries& s, std::size_t si, const TPlot& p) {
  TChartColor col = kPalette[si % 10];
  std::vector<double> gaps;
  for (std::size_t i = 1; i < s.Points.size(); ++i) gaps.push_back(s.Points[i].T0 - s.Points[i - 1].T1);
  double usual = 0;
  if (!gaps.empty()) {
    std::vector<double> g = gaps;
    std::nth_element(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(g.size() / 2), g.end());
    usual = g[g.size() / 2];
  }
  TChartScene::TPolyline line{{}, 1.1, col};
  for (std::size_t i = 0; i < s.Points.size(); ++i) {
    const TChartPoint& pt = s.Points[i];
    if (i > 0 && usual > 0 && gaps[i - 1] > 3.5 * usual) {
      if (!line.Points.empty()) sc.Polylines.push_back(line);
      line.Points.clear();
    }
    double xx = p.X((pt.T0 + pt.T1) / 2);
    // A point holding spread readings becomes a vertical stroke from its first extreme to its
    // second, in the order they happened.
    if (pt.Count == 1 || pt.Min == pt.Max) {
      line.Points.push_back({xx, p.Y(pt.Min)});
    } else {
      line.Points.push_back({xx, p.Y(pt.MinFirst ? pt.Min : pt.Max)});
      line.Points.push_back({xx, p.Y(pt.MinFirst ? pt.Max : pt.Min)});
    }
  }
  if (line.Points.size() == 1) {
    // A lone reading still shows: a small mark.
    auto [px, py] = line.Points[0];
    sc.Marks.push_back({px - 1.5, py - 1.5, 3, 3, col});
  } else if (!line.Points.empty()) {
    sc.Polylines.push_back(std::move(line));
  }
}

void AddLegend(TChartScene& sc, const TLegend& legend, const TPlot& p, bool bars, double height) {
  double y = height - legend.Height + 8;
  for (const auto& row : legend.Rows) {
    double rowW = 0;
    for (const auto& [i, w] : row) rowW += w;
    // Centres each row over the plot, but never starts it left of the plot's left edge.
    double xx = std::max(p.Left, (p.Left + p.Right - rowW) / 2);
    for (const auto& [i, w] : row) {
      const TLegend::TEntry& e = legend.Entries[i];
      double tx = xx;
      if (e.Swatch) {
        // Bar charts get a block swatch, and line charts a thin stripe that looks like the line.
        if (bars)
          sc.Marks.push_back({xx, y - 6, TLegend::kSwatchW, 7, e.Color});
        else
          sc.Marks.push_back({xx, y - 3.3, TLegend::kSwatchW, 1.8, e.Color});
        tx += TLegend::kSwatchW + 4;
      }
      sc.Texts.push_back({tx, y, e.Text, kLegendFont, TChartScene::TAnchor::Start, false, false, kInk});
      xx += w;
    }
    y += TLegend::kRowH;
  }
}

}  // namespace chartlayout

TChartScene LayoutChart(const TChartData& c, double width, double height) {
  using namespace chartlayout;
  TChartScene sc;
  sc.Width = width;
  sc.Height = height;
  const bool bars = c.Type == TChartType::Bar;
  TDataRange range = DataRange(c, bars);
  TBarSlots slots;
  // Only bar charts with data are refit. FitBars also changes `range`, so it must run before
  // WidenEmptyRange and the value ticks.
  if (bars && range.Any) slots = FitBars(c, width, range);
  WidenEmptyRange(range, bars);
  const TLegend legend = MeasureLegend(c, range.Any, slots.BinNote, width);
  const TPlot plot = PlaceValueTicks(c, range, legend.Height, width, height);
  AddTitleAndGround(sc, c, plot);
  AddValueAxis(sc, c, plot);
  AddTimeAxis(sc, plot, width);
  AddAxes(sc, plot);
  const std::vector<TChartSeries>& series = slots.UseRebinned ? slots.Rebinned : c.Series;
  // Rebinning makes one series for each input series in the same order, so the index and count
  // from c.Series also fit the rebinned list.
  const std::size_t n = c.Series.size();
  for (std::size_t si = 0; si < n; ++si) {
    if (bars)
      AddBarSeries(sc, c, series[si], si, n, slots.Slot, plot);
    else
      AddLineSeries(sc, series[si], si, plot);
  }
  AddLegend(sc, legend, plot, bars, height);
  return sc;
}

// ---- Drawing ------------------------------------------------------------------

void DrawChart(cairo_t* cr, const TChartScene& sc, double ox, double oy) {
  // Paints in scene units offset by (ox, oy); the saved state is restored at the end.
  cairo_save(cr);
  cairo_translate(cr, ox, oy);
  auto color = [&](const TChartColor& c) { cairo_set_source_rgb(cr, c.R, c.G, c.B); };
  for (const auto& r : sc.Rects) {
    color(r.Color);
    cairo_rectangle(cr, r.X, r.Y, r.W, r.H);
    cairo_fill(cr);
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (const auto& l : sc.Lines) {
    color(l.Color);
    cairo_set_line_width(cr, l.Width);
    cairo_move_to(cr, l.X0, l.Y0);
    cairo_line_to(cr, l.X1, l.Y1);
    cairo_stroke(cr);
  }
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const auto& p : sc.Polylines) {
    color(p.Color);
    cairo_set_line_width(cr, p.Width);
    for (std::size_t i = 0; i < p.Points.size(); ++i)
      (i ? cairo_line_to : cairo_move_to)(cr, p.Points[i].first, p.Points[i].second);
    cairo_stroke(cr);
  }
  for (const auto& r : sc.Marks) {
    color(r.Color);
    cairo_rectangle(cr, r.X, r.Y, r.W, r.H);
    cairo_fill(cr);
  }
  // One layout is reused for every text, with a fresh font description set each time.
  PangoLayout* layout = pango_cairo_create_layout(cr);
  for (const auto& t : sc.Texts) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, "Liberation Sans");
    pango_font_description_set_absolute_size(d, t.Size * PANGO_SCALE);
    if (t.Bold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, t.Text.data(), static_cast<int>(t.Text.size()));
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    double w = logical.width / double(PANGO_SCALE);
    double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
    double dx = t.Anchor == TChartScene::TAnchor::End ? -w : t.Anchor == TChartScene::TAnchor::Middle ? -w / 2 : 0;
    cairo_save(cr);
    cairo_translate(cr, t.X, t.Y);
    if (t.Vertical) cairo_rotate(cr, -M_PI / 2);
    // Moving up by the baseline puts the text's baseline at the scene's y, as SVG's <text> y does.
    // A vertical text is rotated about that anchor.
    cairo_move_to(cr, dx, -baseline);
    color(t.Color);
    pango_cairo_update_layout(cr, layout);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }
  g_object_unref(layout);
  cairo_restore(cr);
}

namespace {

// Prints two decimals, then strips trailing zeros and a bare dot. Only a number containing a dot
// is stripped, so "100" stays. Example: 3.50 gives "3.5" and 0.00 gives "0".
void AppendNum(std::string& o, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string_view s = buf;
  while (s.size() > 1 && s.find('.') != std::string_view::npos && (s.back() == '0' || s.back() == '.')) {
    bool dot = s.back() == '.';
    s.remove_suffix(1);
    if (dot) break;
  }
  o += s;
}

// Scales each 0..1 channel to 0..255, rounds it, and writes it as two hex digits.
void AppendColor(std::string& o, const TChartColor& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(c.R * 255)),
                static_cast<int>(std::lround(c.G * 255)), static_cast<int>(std::lround(c.B * 255)));
  o += buf;
}

}  // namespace

// Writes ` name="value"` for each pair, with values formatted by AppendNum.
void AppendSvgNumbers(std::string& o, std::initializer_list<std::pair<const char*, double>> attributes) {
  for (const auto& [name, value] : attributes) {
    o += ' ';
    o += name;
    o += "=\"";
    AppendNum(o, value);
    o += '"';
  }
}

void AppendChartSvg(std::string& o, const TChartScene& sc) {
  // The size in CSS pixels (4/3 of a point) and the font as a style: what
  // HTML5 validators accept on an inline <svg>.
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"";
  // The viewBox is in scene units (points), so all later coordinates are written unchanged.
  AppendNum(o, std::round(sc.Width * 4 / 3));
  o += "\" height=\"";
  AppendNum(o, std::round(sc.Height * 4 / 3));
  o += "\" viewBox=\"0 0 ";
  AppendNum(o, sc.Width);
  o += ' ';
  AppendNum(o, sc.Height);
  o += "\" style=\"font-family:'Liberation Sans',Arial,Helvetica,sans-serif\">\n";
  auto rect = [&](const TChartScene::TRect& r) {
    o += "<rect";
    AppendSvgNumbers(o, {{"x", r.X}, {"y", r.Y}, {"width", r.W}, {"height", r.H}});
    o += " fill=\"";
    AppendColor(o, r.Color);
    o += "\"/>\n";
  };
  for (const auto& r : sc.Rects) rect(r);
  for (const auto& l : sc.Lines) {
    o += "<line";
    AppendSvgNumbers(o, {{"x1", l.X0}, {"y1", l.Y0}, {"x2", l.X1}, {"y2", l.Y1}});
    o += " stroke=\"";
    AppendColor(o, l.Color);
    o += "\" stroke-width=\"";
    AppendNum(o, l.Width);
    o += "\"/>\n";
  }
  for (const auto& p : sc.Polylines) {
    o += "<polyline fill=\"none\" stroke-linejoin=\"round\" stroke=\"";
    AppendColor(o, p.Color);
    o += "\" stroke-width=\"";
    AppendNum(o, p.Width);
    o += "\" points=\"";
    for (std::size_t i = 0; i < p.Points.size(); ++i) {
      if (i) o += ' ';
      AppendNum(o, p.Points[i].first);
      o += ',';
      AppendNum(o, p.Points[i].second);
    }
    o += "\"/>\n";
  }
  // Marks come after polylines, as in DrawChart, so lone-reading marks and swatches stay on top.
  for (const auto& r : sc.Marks) rect(r);
  for (const auto& t : sc.Texts) {
    o += "<text";
    AppendSvgNumbers(o, {{"x", t.X}, {"y", t.Y}, {"font-size", t.Size}});
    if (t.Anchor != TChartScene::TAnchor::Start)
      o += t.Anchor == TChartScene::TAnchor::End ? " text-anchor=\"end\"" : " text-anchor=\"middle\"";
    if (t.Bold) o += " font-weight=\"bold\"";
    if (t.Vertical) {
      // Rotates about the text's own anchor point, as DrawChart does.
      o += " transform=\"rotate(-90 ";
      AppendNum(o, t.X);
      o += ' ';
      AppendNum(o, t.Y);
      o += ")\"";
    }
    o += " fill=\"";
    AppendColor(o, t.Color);
    o += "\">";
    // Series names and titles are data, so they are escaped before going into the markup.
    AppendXmlEscaped(o, t.Text);
    o += "</text>\n";
  }
  o += "</svg>\n";
}

// ---- Spool form ---------------------------------------------------------------

namespace {

template <class T>
void Put(std::string& o, const T& v) {
  // Appends the value's bytes as they lie in memory. TChartReader reads them back the same way, so
  // writer and reader must share the type's layout and byte order.
  o.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void PutText(std::string& o, std::string_view s) {
  // Texts are prefixed with a 32-bit length.
  Put(o, static_cast<std::uint32_t>(s.size()));
  o.append(s);
}

// A cursor over one record; every read is checked against the remaining bytes first.
class TChartReader {
 public:
  explicit TChartReader(std::string_view s) : FS(s) {}
  template <class T>
  T Get() {
    Need(sizeof(T));
    T v;
    std::memcpy(&v, FS.data() + FAt, sizeof v);
    FAt += sizeof v;
    return v;
  }
  std::string Text() {
    auto n = Get<std::uint32_t>();
    Need(n);
    std::string s(FS.substr(FAt, n));
    FAt += n;
    return s;
  }

 private:
  std::string_view FS;
  std::size_t FAt = 0;
  void Need(std::size_t n) const {
    // Written as size - FAt < n so it cannot overflow, since FAt never passes the size.
    if (FS.size() - FAt < n) throw ERpeError(RE_ERR_INTERNAL, "a chart's record in the spool file is damaged");
  }
};

}  // namespace

// The field order here must match ReadChartRecord exactly. Each point is written whole with
// sizeof.
void AppendChartRecord(std::string& o, const TChartData& c) {
  Put(o, static_cast<std::uint8_t>(c.Type));
  Put(o, static_cast<std::uint8_t>(c.Merge));
  PutText(o, c.Title);
  PutText(o, c.ValueLabel);
  Put(o, c.HeightMm);
  Put(o, static_cast<std::uint64_t>(c.OmittedSeries));
  Put(o, static_cast<std::uint64_t>(c.SkippedValues));
  Put(o, static_cast<std::uint32_t>(c.Series.size()));
  for (const TChartSeries& s : c.Series) {
    PutText(o, s.Name);
    Put(o, static_cast<std::uint32_t>(s.Points.size()));
    for (const TChartPoint& p : s.Points) Put(o, p);
  }
}

// A short or damaged record throws RE_ERR_INTERNAL from the reader instead of reading past its
// end.
TChartData ReadChartRecord(std::string_view record) {
  TChartReader r(record);
  TChartData c;
  c.Type = static_cast<TChartType>(r.Get<std::uint8_t>());
  c.Merge = static_cast<TChartMerge>(r.Get<std::uint8_t>());
  c.Title = r.Text();
  c.ValueLabel = r.Text();
  c.HeightMm = r.Get<double>();
  c.OmittedSeries = static_cast<std::size_t>(r.Get<std::uint64_t>());
  c.SkippedValues = static_cast<std::size_t>(r.Get<std::uint64_t>());
  auto n = r.Get<std::uint32_t>();
  for (std::uint32_t i = 0; i < n; ++i) {
    TChartSeries s;
    s.Name = r.Text();
    auto m = r.Get<std::uint32_t>();
    for (std::uint32_t j = 0; j < m; ++j) s.Points.push_back(r.Get<TChartPoint>());
    c.Series.push_back(std::move(s));
  }
  return c;
}

}  // namespace mv::rpe
