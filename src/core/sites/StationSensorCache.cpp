/*
 * Holds the station/sensor items and puts them in order for each "View By" sort kind from 3 to 12.
 * SortBy builds one byte-string key per item and stable-sorts the keys, while SortsBefore compares
 * two items field by field in the same field order. SetTreeLevels writes the one or two tree
 * captions and icons for an item under a view. The cache owns its items through unique_ptr, so
 * sorting moves pointers and an item's address does not change.
 */
#include "core/sites/StationSensorCache.h"

#include "platform/text/Text.h"

#include <algorithm>
#include <stdexcept>

namespace mv {

// The order matches TSiteView, so a caption's index is the view index and its sort kind is that
// index + 3.
const std::array<const char*, kSiteViewCount> kSiteViewCaptions = {
    "View By Stations", "View By Sensors", "View By Basin",   "View By District",
    "View By City",     "View By County",  "View By State",   "View By Country",
    "View By Primary Channel", "View By Random Channel",
};

namespace {

int CompareInt(std::int32_t a, std::int32_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

// Station then sensor: the tail of every sort kind.
int CompareStationSensor(const TStationSensorItem& a, const TStationSensorItem& b) noexcept
{
    if (int c = text::CompareNoCase(a.StationID, b.StationID)) return c;
    return text::CompareNoCase(a.SensorName, b.SensorName);
}

// Kind 4 breaks ties by station alone, because its main order is already sensor then station.
// Kinds 5 to 12 order by one attribute or channel and fall back to station then sensor. Any other
// kind throws.
int CompareFor(const TStationSensorItem& a, const TStationSensorItem& b, int sortKind)
{
    int c = 0;
    switch (sortKind) {
    case 3: return CompareStationSensor(a, b);
    case 4:
        if ((c = text::CompareNoCase(a.SensorName, b.SensorName))) return c;
        return text::CompareNoCase(a.StationID, b.StationID);
    case 5: c = text::CompareNoCase(a.Basin, b.Basin); break;
    case 6: c = text::CompareNoCase(a.District, b.District); break;
    case 7: c = text::CompareNoCase(a.City, b.City); break;
    case 8: c = text::CompareNoCase(a.County, b.County); break;
    case 9: c = text::CompareNoCase(a.State, b.State); break;
    case 10: c = text::CompareNoCase(a.Country, b.Country); break;
    case 11: c = CompareInt(a.PrimaryChannel, b.PrimaryChannel); break;
    case 12: c = CompareInt(a.RandomChannel, b.RandomChannel); break;
    default:
        throw std::invalid_argument("Unknown sort kind " + std::to_string(sortKind) +
                                    " (expected 3 to 12)");
    }
    return c ? c : CompareStationSensor(a, b);
}

const std::string& AttributeOf(const TStationSensorItem& item, TSiteView view)
{
    switch (view) {
    case TSiteView::Basin: return item.Basin;
    case TSiteView::District: return item.District;
    case TSiteView::City: return item.City;
    case TSiteView::County: return item.County;
    case TSiteView::State: return item.State;
    default: return item.Country;
    }
}

}  // namespace

// The copy keeps only the station ID and the sensor name; every other field stays default.
TStationSensorItem TStationSensorItem::CopyForSelection() const
{
    TStationSensorItem copy;
    copy.StationID = StationID;
    copy.SensorName = SensorName;
    return copy;
}

// Stations and Sensors use the station and sensor icons. Every other view puts its attribute or
// channel number at the first level with the view index as icon, for example City gives icon 4,
// and puts the station at the second level.
void SetTreeLevels(TStationSensorItem& item, TSiteView view, bool sensorLists)
{
    auto& [first, second] = item.TreeLevels;
    const int viewIcon = static_cast<int>(view);
    switch (view) {
    case TSiteView::Stations:
        first = {item.StationID, kStationIcon};
        // Without sensor lists the second level keeps icon kNoLevel, so the station node itself
        // receives the item.
        second = sensorLists ? TTreeLevel{item.SensorName, kSensorIcon} : TTreeLevel{};
        return;
    case TSiteView::Sensors:
        first = {item.SensorName, kSensorIcon};
        second = {item.StationID, kStationIcon};
        return;
    case TSiteView::PrimaryChannel:
        first = {std::to_string(item.PrimaryChannel), viewIcon};
        break;
    case TSiteView::RandomChannel:
        first = {std::to_string(item.RandomChannel), viewIcon};
        break;
    default:
        first = {AttributeOf(item, view), viewIcon};
        break;
    }
    second = {item.StationID, kStationIcon};
}

bool SortsBefore(const TStationSensorItem& a, const TStationSensorItem& b, int sortKind)
{
    return CompareFor(a, b, sortKind) < 0;
}

TStationSensorCache::~TStationSensorCache() { Clear(); }

TStationSensorItem& TStationSensorCache::Add(std::unique_ptr<TStationSensorItem> item)
{
    if (!item) throw std::invalid_argument("TStationSensorCache::Add: no item");
    FItems.push_back(std::move(item));
    return *FItems.back();
}

namespace {

void AppendUpper(std::string& key, std::string_view text)
{
    for (char c : text) key += text::UpperAscii(c);
    key += '\0';  // below every other byte: a shorter text sorts first
}

// Eight hex digits that sort like the signed value.
void AppendNumber(std::string& key, std::int32_t value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Flipping the sign bit turns signed order into unsigned order: INT_MIN becomes 00000000, -1
    // becomes 7FFFFFFF and 0 becomes 80000000. The hex digits are written most significant first,
    // so the strings compare like the numbers.
    const auto u = static_cast<std::uint32_t>(value) ^ 0x80000000u;
    for (int shift = 28; shift >= 0; shift -= 4) key += kHex[(u >> shift) & 0xF];
}

// The whole sort order of an item for a kind as one byte string, so that a
// sort of 200,000 items compares with memcmp instead of field by field.
std::string SortKey(const TStationSensorItem& item, int sortKind)
{
    std::string key;
    key.reserve(48);
    switch (sortKind) {
    case 3: break;
    // Kind 4 returns at once because its key is already sensor then station.
    case 4: AppendUpper(key, item.SensorName); AppendUpper(key, item.StationID); return key;
    case 11: AppendNumber(key, item.PrimaryChannel); break;
    case 12: AppendNumber(key, item.RandomChannel); break;
    default: {
        // Kinds 5 to 10 map to Basin through Country in the same order as CompareFor; the range
        // check in SortBy keeps the index between 0 and 5.
        static constexpr TSiteView kViews[] = {TSiteView::Basin, TSiteView::District, TSiteView::City,
                                               TSiteView::County, TSiteView::State, TSiteView::Country};
        AppendUpper(key, AttributeOf(item, kViews[sortKind - 5]));
        break;
    }
    }
    AppendUpper(key, item.StationID);
    AppendUpper(key, item.SensorName);
    return key;
}

}  // namespace

void TStationSensorCache::SortBy(int sortKind)
{
    // SortKey assumes a valid kind, so the range is checked before any key is built.
    if (sortKind < kFirstSortKind || sortKind > kLastSortKind)
        throw std::invalid_argument("Unknown sort kind " + std::to_string(sortKind) +
                                    " (expected 3 to 12)");
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(FItems.size());
    for (std::size_t i = 0; i < FItems.size(); ++i) keys.emplace_back(SortKey(*FItems[i], sortKind), i);
    // Each key carries the item's old index, so the stable sort keeps equal keys in their earlier
    // order and the items can be reordered afterwards.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::unique_ptr<TStationSensorItem>> sorted;
    sorted.reserve(FItems.size());
    // Each pointer is moved exactly once, because every index appears once in keys.
    for (const auto& k : keys) sorted.push_back(std::move(FItems[k.second]));
    FItems = std::move(sorted);
}

void TStationSensorCache::DeleteItem(std::size_t index)
{
    if (index >= FItems.size())
        throw std::out_of_range("Station cache index " + std::to_string(index) + " out of range (" +
                                std::to_string(FItems.size()) + " items)");
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

void TStationSensorCache::Clear() noexcept
{
    while (!FItems.empty()) FItems.pop_back();
}

}  // namespace mv
