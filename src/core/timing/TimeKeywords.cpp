/*
 * Looks up time keywords by exact word and builds the editor's caption lists. A pointer-to-member
 * picks the place field: entries with -1 are dropped, and the rest are sorted by it.
 */
#include "core/timing/TimeKeywords.h"

#include <algorithm>

namespace mv {

namespace {

std::vector<std::string_view> CaptionsByPlace(int TTimeKeyword::*place) {
    std::vector<const TTimeKeyword*> offered;
    for (const TTimeKeyword& k : kTimeKeywords)
        if (k.*place >= 0) offered.push_back(&k);
    // Within each list the table's non-negative places are distinct, so std::sort gives one fixed
    // order.
    std::sort(offered.begin(), offered.end(),
              [place](const TTimeKeyword* a, const TTimeKeyword* b) { return a->*place < b->*place; });
    std::vector<std::string_view> captions;
    for (const TTimeKeyword* k : offered) captions.push_back(k->Caption);
    return captions;
}

}  // namespace

// The match is case-sensitive, so callers must pass the word already in upper case.
const TTimeKeyword* FindTimeKeyword(std::string_view upperWord) {
    for (const TTimeKeyword& k : kTimeKeywords)
        if (k.Word == upperWord) return &k;
    return nullptr;
}

std::vector<std::string_view> StartFromCaptions() { return CaptionsByPlace(&TTimeKeyword::StartFromPlace); }

std::vector<std::string_view> RangeCaptions() { return CaptionsByPlace(&TTimeKeyword::RangePlace); }

}  // namespace mv
